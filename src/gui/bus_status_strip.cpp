/*
 * Turns the reports of a relaying run into a coloured dot, a set of text figures and one more
 * second of the chart. The constructor lays the widgets out and ends with show_idle, so the strip
 * starts in its idle look. From then on show_status and show_idle switch between the two looks.
 * Both set the dot and the state name through show_state, and idle_ remembers which look is on, so
 * that a stretch without a relaying run puts a single gap into the chart.
 */
#include "gui/bus_status_strip.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "gui/bus_status_texts.hpp"
#include "gui/traffic_chart.hpp"

namespace talo {

// A filled circle the height of a capital letter, in the colour of the bus state.
class StateDot : public QWidget {
public:
    explicit StateDot(QWidget* parent) : QWidget(parent) {
        const int side = fontMetrics().capHeight() + 2;
        setFixedSize(side, side);
        set_color(bus_state_color(BusStateKind::unknown));
    }

    void set_color(const QColor& color) {
        // A default QColor is invalid and so differs from the grey set in the constructor: the
        // first call takes effect, and later ones repaint just when the state's colour changes.
        if (color != color_) {
            color_ = color;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        // Without a pen the ellipse fills its rectangle; the half pixel taken off each side keeps
        // the smoothed edge inside the widget. A 12 pixel square gets a circle 11 pixels wide.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor color_;
};

namespace {

constexpr int kFieldGap = 16;

// A figure that keeps room for its widest likely text, so that the chart beside the figures
// keeps its width while they change.
QLabel* figure(const char* name, const QString& widest, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // A floor, not a fixed width: a text longer than `widest` still widens the label.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
    return label;
}

}  // namespace

QColor bus_state_color(BusStateKind kind) {
    // With no default label, unknown and any value outside the enumerators end at the grey below.
    switch (kind) {
        case BusStateKind::active:
            return {46, 160, 67};
        case BusStateKind::warning:
            return {230, 180, 0};
        case BusStateKind::passive:
            return {240, 120, 20};
        case BusStateKind::bus_off:
            return {215, 40, 40};
        case BusStateKind::unknown:
            break;
    }
    return {150, 150, 150};
}

BusStatusStrip::BusStatusStrip(QWidget* parent) : QGroupBox(QStringLiteral("CAN 总线"), parent) {
    setObjectName(QStringLiteral("bus_status_strip"));
    dot_ = new StateDot(this);
    dot_->setObjectName(QStringLiteral("bus_state_dot"));
    // The sample texts passed to figure() from here on are measured, not shown; show_idle sets the
    // first visible ones.
    state_ =
        figure("bus_state", QString::fromStdString(bus_state_name(BusStateKind::passive)), this);
    counters_ =
        figure("bus_counters", bus_counters_text({.tx_errors = 255, .rx_errors = 255}), this);
    load_ = figure("bus_load", bus_load_text(100), this);
    rates_ = figure("bus_rates", frame_rates_text(99'999, 99'999), this);
    dropped_ = figure("datagrams_dropped", dropped_text(999'999), this);
    chart_ = new TrafficChart(this);
    chart_->setObjectName(QStringLiteral("traffic_chart"));

    // the bus's health on the first line, the traffic on the second, the chart beside both
    auto* health = new QHBoxLayout;
    health->setSpacing(0);
    health->addWidget(dot_);
    health->addSpacing(6);
    health->addWidget(state_);
    health->addSpacing(kFieldGap);
    health->addWidget(counters_);
    health->addSpacing(kFieldGap);
    health->addWidget(load_);
    health->addStretch(1);
    auto* traffic = new QHBoxLayout;
    traffic->setSpacing(0);
    traffic->addWidget(rates_);
    traffic->addSpacing(kFieldGap);
    traffic->addWidget(dropped_);
    traffic->addStretch(1);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(4);
    figures->addLayout(health);
    figures->addLayout(traffic);

    auto* strip = new QHBoxLayout(this);
    strip->setContentsMargins(12, 6, 12, 8);
    strip->setSpacing(kFieldGap);
    // Stretch 0 against 1: extra width goes to the chart.
    strip->addLayout(figures, 0);
    strip->addWidget(chart_, 1);

    show_idle();
}

void BusStatusStrip::show_status(const BridgeStatus& status) {
    idle_ = false;
    show_state(status.bus);
    const QString counters = bus_counters_text(status.bus);
    counters_->setText(counters);
    // Without reported counters the text is empty; hiding the label also gives up its minimum
    // width, so the load moves left.
    counters_->setVisible(!counters.isEmpty());
    load_->setText(bus_load_text(status.bus_load_percent));
    rates_->setText(frame_rates_text(status.can_rx_per_second, status.can_tx_per_second));
    dropped_->setText(dropped_text(status.datagrams_dropped));
    chart_->add_second({.received = status.can_rx_per_second, .sent = status.can_tx_per_second});
}

void BusStatusStrip::show_idle() {
    // A run that loses its box, fails and then stops leads here three times; without this check
    // each call would add another gap.
    if (idle_) {
        return;
    }
    idle_ = true;
    show_state({});
    counters_->clear();
    counters_->hide();
    load_->setText(idle_load_text());
    rates_->setText(idle_rates_text());
    dropped_->setText(idle_dropped_text());
    chart_->add_gap();
}

void BusStatusStrip::show_state(const BusState& state) {
    dot_->set_color(bus_state_color(state.kind));
    state_->setText(QString::fromStdString(bus_state_name(state.kind)));
}

}  // namespace talo
