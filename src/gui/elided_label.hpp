#pragma once

#include <QLabel>
#include <QString>

class QResizeEvent;

namespace talo {

// A one-line label that gives up room before anything beside it: its whole text where it has the
// room, else as much as fits followed by "…", with the whole text in its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    QString full_text() const { return full_text_; }

    // The whole text's size; the least is room for "…".
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_what_fits();

    QString full_text_;
};

}  // namespace talo
