/*
 * Builds the module ID field: a spin box whose line edit accepts free text, set between a narrow
 * "-" and a narrow "+" button. That text is the only state; it is parsed afresh whenever the
 * arrows are used or their state is asked for. The outer buttons are only laid out here, and
 * SettingsForm connects their clicks.
 */
#include "gui/module_id_control.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include "gui/form_input.hpp"

namespace talo {

namespace {

constexpr int kSpinBoxChars = 8;
constexpr int kButtonChars = 3;
constexpr int kSpaceBesideSpinBox = 6;

// The width of `count` average characters of the widget's font.
int chars_width(const QWidget& widget, int count) {
    return QFontMetrics(widget.font()).horizontalAdvance(QString(count, QLatin1Char('0')));
}

QPushButton* narrow_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // the style's push-button minimum would make it far wider than its three characters
    button->setFixedWidth(chars_width(*button, kButtonChars) +
                          2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin));
    // Tab still reaches the button, but a mouse click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

ModuleIdSpinBox::ModuleIdSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setAlignment(Qt::AlignCenter);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ModuleIdSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
}

void ModuleIdSpinBox::stepBy(int steps) {
    // The result replaces whatever was typed. SettingsForm steps with the same function, so arrows
    // and outer buttons agree.
    set_text(QString::number(stepped_module_id(lineEdit()->text(), steps)));
}

QAbstractSpinBox::StepEnabled ModuleIdSpinBox::stepEnabled() const {
    const auto number = parse_integer(lineEdit()->text());
    // Text that does not parse leaves both arrows live, so that a step can still lead back to a
    // number.
    if (!number) {
        return StepUpEnabled | StepDownEnabled;
    }
    StepEnabled enabled = StepNone;
    // Each bound is tested on its own, so a number outside the range can only step back towards
    // it: 1 allows only up, 200 allows only down.
    if (number->saturated() < MODULE_ID_MAX) {
        enabled |= StepUpEnabled;
    }
    if (number->saturated() > MODULE_ID_MIN) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

QSize ModuleIdSpinBox::sizeHint() const {
    // The final font and style must be applied before anything is measured.
    ensurePolished();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    // the text area: eight characters, the cursor and the line edit's own margins
    const QSize text_area(chars_width(*this, kSpinBoxChars) + 6, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text_area, this);
}

QSize ModuleIdSpinBox::minimumSizeHint() const {
    return sizeHint();
}

ModuleIdControl::ModuleIdControl(QWidget* parent)
    : QWidget(parent),
      minus_(narrow_button(QStringLiteral("-"), this)),
      spin_box_(new ModuleIdSpinBox(this)),
      plus_(narrow_button(QStringLiteral("+"), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpaceBesideSpinBox);
    row->addWidget(minus_);
    row->addWidget(spin_box_);
    row->addWidget(plus_);
    row->addStretch(1);
}

QString ModuleIdControl::text() const {
    return spin_box_->text();
}

void ModuleIdControl::set_text(const QString& text) {
    spin_box_->set_text(text);
}

}  // namespace talo
