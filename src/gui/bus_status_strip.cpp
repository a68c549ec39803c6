/*
 * Shows the state of a run's two ends in one group box. The constructor builds the labels, dots
 * and chart, nests them in layouts and finishes in the idle display. From then on show_status,
 * show_phase and show_idle drive it, and all three write through the same private helpers, so that
 * a dot, its text and the chart change together. Two things carry over between calls: idle_, which
 * keeps a repeated idle from adding gaps to the chart, and the visibility set by show_hint, which
 * shows either the hint or Vantorel's line and the chart. Being widgets, they must be used on the
 * GUI thread.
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
        // Measured once, from the font at construction. A capital height of 9 gives a square of 11
        // pixels and, after the inset in paintEvent, a circle 10 across.
        const int side = fontMetrics().capHeight() + 2;
        setFixedSize(side, side);
        set_color(bus_state_color(BusStateKind::unknown));
    }

    void set_color(const QColor& color) {
        // Reports arrive every second and mostly repeat the colour, so a repaint is requested only
        // on a change. The first call gets through because color_ starts as an invalid colour.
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
        // Half a pixel off each side keeps the smoothed edge inside the widget, where it would
        // otherwise be cut flat.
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
    // This is a minimum, not a fixed width: a text longer than the sample still widens the label
    // and takes room from the chart.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
    return label;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a colour; until it has
// one, it falls through to the grey at the end.
QColor bus_state_color(BusStateKind kind) {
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

// Borrows the bus colours instead of repeating them, so a change there recolours this dot too.
QColor vantorel_color(VantorelReceiver receiver) {
    switch (receiver) {
        case VantorelReceiver::receiving:
            return bus_state_color(BusStateKind::active);
        case VantorelReceiver::nobody:
            return bus_state_color(BusStateKind::passive);
        case VantorelReceiver::unknown:
            break;
    }
    return bus_state_color(BusStateKind::unknown);
}

BusStatusStrip::BusStatusStrip(QWidget* parent) : QGroupBox(QStringLiteral("CAN 总线"), parent) {
    setObjectName(QStringLiteral("bus_status_strip"));
    dot_ = new StateDot(this);
    dot_->setObjectName(QStringLiteral("bus_state_dot"));
    state_ =
        figure("bus_state", QString::fromStdString(bus_state_name(BusStateKind::passive)), this);
    counters_ =
        figure("bus_counters", bus_counters_text({.tx_errors = 255, .rx_errors = 255}), this);
    load_ = figure("bus_load", bus_load_text(100), this);
    rates_ = figure("bus_rates", frame_rates_text(99'999, 99'999), this);
    dropped_ = figure("datagrams_dropped", dropped_text(999'999), this);
    // A widget of its own, parent to the dot and figures of Vantorel's line, so that show_hint can
    // hide or show the whole line with one call.
    vantorel_ = new QWidget(this);
    vantorel_->setObjectName(QStringLiteral("vantorel_part"));
    vantorel_dot_ = new StateDot(vantorel_);
    vantorel_dot_->setObjectName(QStringLiteral("vantorel_dot"));
    vantorel_state_ =
        figure("vantorel_state", vantorel_state_text(VantorelReceiver::nobody), vantorel_);
    vantorel_rates_ = figure("vantorel_rates", datagram_rates_text(99'999, 99'999), vantorel_);
    vantorel_last_ = figure("vantorel_last", vantorel_last_text(999), vantorel_);
    chart_ = new TrafficChart(this);
    chart_->setObjectName(QStringLiteral("traffic_chart"));
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("pairing_hint"));
    hint_->setWordWrap(true);
    hint_->hide();

    // The bus's health on the first line and its traffic on the second, the chart beside both;
    // Vantorel's end under them across the strip. The pairing's hint stands in for Vantorel's
    // end and the chart, which a run that waits for its module has nothing new for, so that the
    // window needs no more room while it waits.
    auto* health = new QHBoxLayout;
    // With the layout's own spacing at 0, the gaps are exactly those added by hand: 6 pixels
    // between a dot and its text, kFieldGap between figures.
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
    auto* bus = new QHBoxLayout;
    bus->setSpacing(kFieldGap);
    bus->addLayout(figures, 0);
    // Stretch 1 against the figures' 0 gives the chart all the spare width.
    bus->addWidget(chart_, 1);

    auto* vantorel = new QHBoxLayout(vantorel_);
    vantorel->setContentsMargins(0, 0, 0, 0);
    vantorel->setSpacing(0);
    vantorel->addWidget(vantorel_dot_);
    vantorel->addSpacing(6);
    vantorel->addWidget(vantorel_state_);
    vantorel->addSpacing(kFieldGap);
    vantorel->addWidget(vantorel_rates_);
    vantorel->addSpacing(kFieldGap);
    vantorel->addWidget(vantorel_last_);
    vantorel->addStretch(1);

    auto* strip = new QVBoxLayout(this);
    strip->setContentsMargins(12, 6, 12, 8);
    strip->setSpacing(2);
    strip->addLayout(bus);
    strip->addWidget(vantorel_);
    strip->addWidget(hint_);

    // idle_ is still false here, so the call passes show_idle's guard and fills every label; it
    // also puts a first gap in the chart.
    show_idle();
}

void BusStatusStrip::show_status(const BridgeStatus& status) {
    // Without this, the next show_idle would return early and leave this report's figures
    // standing.
    idle_ = false;
    show_bus(status.bus);
    load_->setText(bus_load_text(status.bus_load_percent));
    rates_->setText(frame_rates_text(status.can_rx_per_second, status.can_tx_per_second));
    dropped_->setText(dropped_text(status.datagrams_dropped));
    show_vantorel(status.vantorel);
    vantorel_rates_->setText(
        datagram_rates_text(status.udp_rx_per_second, status.udp_tx_per_second));
    vantorel_last_->setText(vantorel_last_text(status.seconds_since_vantorel));
    // A report proves that the run relays, so it clears the hint even if no relaying phase was
    // shown before it.
    show_hint({});
    // Each call adds one second to the chart, so it has to be made once per second of relaying for
    // the time axis to hold.
    chart_->add_second({.received = status.can_rx_per_second, .sent = status.can_tx_per_second});
}

void BusStatusStrip::show_phase(const RunPhase& phase) {
    switch (phase.kind) {
        case RunPhase::Kind::waiting_for_box:
            show_idle();
            return;
        case RunPhase::Kind::waiting_for_module:
            // The bus state shown next is not the idle one, so a later show_idle must be able to
            // reset it.
            idle_ = false;
            show_bus(phase.bus);
            show_no_traffic();
            show_hint(QString::fromStdString(phase.hint));
            return;
        case RunPhase::Kind::relaying:
            // Brings back Vantorel's line and the chart; the figures keep their dashes until the
            // first report.
            show_hint({});
            return;
        case RunPhase::Kind::opening:
        case RunPhase::Kind::pairing:
            // The display stays as it was, hint included.
            return;
    }
}

void BusStatusStrip::show_idle() {
    // Lets callers report idle as often as they like: a second call in a row would only add
    // another gap to the chart.
    if (idle_) {
        return;
    }
    idle_ = true;
    show_bus({});
    show_no_traffic();
    show_hint({});
}

void BusStatusStrip::show_bus(const BusState& state) {
    dot_->set_color(bus_state_color(state.kind));
    state_->setText(QString::fromStdString(bus_state_name(state.kind)));
    const QString counters = bus_counters_text(state);
    counters_->setText(counters);
    // A state without counters gives an empty text, and the label is then hidden rather than left
    // blank.
    counters_->setVisible(!counters.isEmpty());
}

void BusStatusStrip::show_vantorel(VantorelReceiver receiver) {
    vantorel_dot_->set_color(vantorel_color(receiver));
    vantorel_state_->setText(vantorel_state_text(receiver));
}

// Dashes for the figures of the traffic on both ends, Vantorel's receiver unknown, and a gap in
// the chart.
void BusStatusStrip::show_no_traffic() {
    load_->setText(idle_load_text());
    rates_->setText(idle_rates_text());
    dropped_->setText(idle_dropped_text());
    show_vantorel(VantorelReceiver::unknown);
    vantorel_rates_->setText(idle_datagram_rates_text());
    vantorel_last_->setText(idle_vantorel_last_text());
    // Added on each call without a check; show_idle guards against repeats, whereas each
    // waiting_for_module phase adds its own gap.
    chart_->add_gap();
}

// The hint, in place of Vantorel's end and the chart; an empty one gives them back.
void BusStatusStrip::show_hint(const QString& hint) {
    hint_->setText(hint);
    // All three visibilities hang on the same test, so the hint never shares the strip with what
    // it replaces. The hidden chart keeps its data and can still be given gaps.
    hint_->setVisible(!hint.isEmpty());
    vantorel_->setVisible(hint.isEmpty());
    chart_->setVisible(hint.isEmpty());
}

}  // namespace talo
