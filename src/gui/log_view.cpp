#include "gui/log_view.hpp"

#include <algorithm>

#include <QFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace talo {

namespace {

constexpr int kLogLines = 14;
constexpr int kLogMinimumLines = 3;

QFont log_font() {
    QFont font(QStringLiteral("Consolas"), 9);
    font.setStyleHint(QFont::Monospace);  // where Consolas is missing, another fixed-width font
    return font;
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(log_font());
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    // The text ends with a line break, so the last block is always the empty one after it.
    setMaximumBlockCount(LOG_MAX_LINES + 1);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QString LogView::append_entry(const QString& message) {
    QString line = QStringLiteral("[%1] %2").arg(
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), message);
    QTextDocument* text = document();
    QScrollBar* bar = verticalScrollBar();
    const bool follow = bar->value() == bar->maximum();
    const int top = bar->value();
    // Once the log is full the new line pushes lines off the top; a reader who scrolled up keeps
    // their place only if the view moves up by as many rows as those lines took.
    int dropped_rows = 0;
    if (!follow) {
        int dropping = text->blockCount() + static_cast<int>(line.count(QLatin1Char('\n'))) + 1 -
                       text->maximumBlockCount();
        for (QTextBlock block = text->firstBlock(); dropping > 0 && block.isValid();
             block = block.next(), --dropping) {
            dropped_rows += block.lineCount();
        }
    }
    QTextCursor end(text);
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
    if (follow) {
        bar->setValue(bar->maximum());
    } else if (dropped_rows > 0) {
        bar->setValue(std::max(0, top - dropped_rows));
    }
    return line;
}

QSize LogView::sizeHint() const {
    QSize hint = QPlainTextEdit::sizeHint();
    hint.setHeight(height_for_lines(kLogLines));
    return hint;
}

QSize LogView::minimumSizeHint() const {
    QSize hint = QPlainTextEdit::minimumSizeHint();
    hint.setHeight(height_for_lines(kLogMinimumLines));
    return hint;
}

int LogView::height_for_lines(int lines) const {
    return lines * fontMetrics().lineSpacing() +
           2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth();
}

}  // namespace talo
