#pragma once

#include <QColor>
#include <QGroupBox>
#include <QWidget>

#include "bridge/bridge_config.hpp"
#include "transport/bus_state.hpp"

class QLabel;

namespace talo {

class StateDot;
class TrafficChart;

// The dot's colour for a state: green, amber, orange, red; grey for unknown.
QColor bus_state_color(BusStateKind kind);
// The dot's colour for Vantorel's end: green while a program receives (as an active bus),
// orange while nobody does (as an error-passive one), grey while unknown.
QColor vantorel_color(VantorelReceiver receiver);

// The group "CAN 总线": a run's two ends at a glance. The bus: a coloured dot and the state's
// name, the error counters the box reports, the bus load, CAN frames per second each way, the
// datagrams dropped, and a chart of the frames per second over the last minute. Vantorel's end:
// a dot and whether a program receives the telemetry, the datagrams per second each way and the
// time since the last one from Vantorel. While the run waits for its module, the pairing's hint
// stands under the bus's figures in place of Vantorel's end and the chart. It changes only when it
// is told: once a second with a run's report, when the run's phase changes, and when no run relays.
class BusStatusStrip : public QGroupBox {
    Q_OBJECT

public:
    explicit BusStatusStrip(QWidget* parent = nullptr);

    // Shows a relaying run's report of its last second and adds that second to the chart.
    void show_status(const BridgeStatus& status);
    // Follows the run's phase. Waiting for the box: idle. Waiting for the module: the bus state
    // read during the pairing, dashes for the traffic, a gap in the chart and the phase's hint
    // in place of Vantorel's end and the chart, until the module answers (a relaying phase or a
    // report) or the run ends. Opening and pairing change nothing.
    void show_phase(const RunPhase& phase);
    // No run relays (none started yet, it stopped or failed, it waits for its box): grey dots,
    // "未知", no counters, dashes for the figures, no hint, and a gap in the chart, which keeps
    // what it showed before.
    void show_idle();

private:
    void show_bus(const BusState& state);
    void show_vantorel(VantorelReceiver receiver);
    void show_no_traffic();
    void show_hint(const QString& hint);

    bool idle_ = false;
    StateDot* dot_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* counters_ = nullptr;
    QLabel* load_ = nullptr;
    QLabel* rates_ = nullptr;
    QLabel* dropped_ = nullptr;
    QWidget* vantorel_ = nullptr;  // the line of Vantorel's end
    StateDot* vantorel_dot_ = nullptr;
    QLabel* vantorel_state_ = nullptr;
    QLabel* vantorel_rates_ = nullptr;
    QLabel* vantorel_last_ = nullptr;
    TrafficChart* chart_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace talo
