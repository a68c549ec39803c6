/*
 * Cuts the window's two fixed sizes down to the screen, width and height separately.
 */
#include "gui/window_size.hpp"

#include <algorithm>

namespace talo {

WindowSizes fit_window_to_screen(QSize available, QSize frame) {
    // 800 × 600 less 16 × 48 leaves 784 × 552: start 784 × 552, minimum 720 × 552.
    const QSize room(std::max(1, available.width() - frame.width()),
                     std::max(1, available.height() - frame.height()));
    return WindowSizes{.start = WINDOW_PREFERRED_SIZE.boundedTo(room),
                       .minimum = WINDOW_MINIMUM_SIZE.boundedTo(room)};
}

}  // namespace talo
