#pragma once

#include <QSize>

namespace talo {

// The window's size where the screen has room for it, in logical pixels.
inline constexpr QSize WINDOW_PREFERRED_SIZE{820, 640};
inline constexpr QSize WINDOW_MINIMUM_SIZE{720, 560};

// What the window frame adds around the window's contents (title bar and borders), with room
// to spare for the larger title bars: the window is sized before the frame is known.
inline constexpr QSize WINDOW_FRAME_ALLOWANCE{16, 48};

// The window's starting and minimum size on a screen.
struct WindowSizes {
    QSize start;
    QSize minimum;

    bool operator==(const WindowSizes&) const = default;
};

// The preferred and minimum size, each side cut down to what `available` (the screen's
// available geometry in logical pixels, so at any display scale) leaves once `frame` is taken
// off, so that the window and its frame always fit on the screen. A side with room keeps its
// size; the sizes never fall below 1 × 1.
WindowSizes fit_window_to_screen(QSize available, QSize frame = WINDOW_FRAME_ALLOWANCE);

}  // namespace talo
