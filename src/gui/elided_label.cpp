#include "gui/elided_label.hpp"

#include <QFontMetrics>
#include <QResizeEvent>

namespace talo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_text_ = text;
    setToolTip(text);
    updateGeometry();
    show_what_fits();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_text_) + margins.left() + margins.right(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_what_fits();
}

void ElidedLabel::show_what_fits() {
    setText(fontMetrics().elidedText(full_text_, Qt::ElideRight, contentsRect().width()));
}

}  // namespace talo
