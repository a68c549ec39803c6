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

// The group "CAN 总线": the state of a relaying run's bus at a glance. A coloured dot and the
// state's name, the error counters the box reports, the bus load, CAN frames per second each
// way, the datagrams dropped, and a chart of the frames per second over the last minute. It
// changes only when it is told: once a second with a run's report, and when no run relays.
class BusStatusStrip : public QGroupBox {
    Q_OBJECT

public:
    explicit BusStatusStrip(QWidget* parent = nullptr);

    // Shows a relaying run's report of its last second and adds that second to the chart.
    void show_status(const BridgeStatus& status);
    // No run relays (none started yet, it stopped or failed, it waits for its box): a grey dot,
    // "未知", no counters, dashes for the figures, and a gap in the chart, which keeps what it
    // showed before.
    void show_idle();

private:
    void show_state(const BusState& state);

    bool idle_ = false;
    StateDot* dot_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* counters_ = nullptr;
    QLabel* load_ = nullptr;
    QLabel* rates_ = nullptr;
    QLabel* dropped_ = nullptr;
    TrafficChart* chart_ = nullptr;
};

}  // namespace talo
