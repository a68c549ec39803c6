#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace talo {

// The most recent lines the log keeps; older ones drop off the top.
inline constexpr int LOG_MAX_LINES = 10'000;

// The run log: read-only, in a fixed-width font, wrapping long lines. It keeps the most recent
// LOG_MAX_LINES lines, and appending costs the same however long it has run. It asks for 14
// lines of height at first and gives up all but 3 where the window has no room; the window's
// size decides the rest.
class LogView : public QPlainTextEdit {
public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends "[HH:mm:ss] {message}" (the time of the call) and returns that line. The view
    // follows the end only while it is scrolled to the bottom; scrolled up, it keeps showing the
    // same lines, also while older ones drop off the top.
    QString append_entry(const QString& message);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int height_for_lines(int lines) const;
};

}  // namespace talo
