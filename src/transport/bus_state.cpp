/*
 * Turns a controller state into the Chinese texts the bridge logs. The state line joins the name
 * with whichever error counters are present, and a separate test tells the troubled states from
 * the rest.
 */
#include "transport/bus_state.hpp"

namespace talo {

std::string bus_state_name(BusStateKind kind) {
    switch (kind) {
        case BusStateKind::active:
            return "正常";
        case BusStateKind::warning:
            return "警告";
        case BusStateKind::passive:
            return "错误被动";
        case BusStateKind::bus_off:
            return "总线关闭";
        // Leaves the switch for the shared return below, which also serves a value outside the
        // enumerators.
        case BusStateKind::unknown:
            break;
    }
    return "未知";
}

std::string bus_error_counters(const BusState& state) {
    std::string text;
    // Tests whether a counter is present, not its value, so a count of 0 is still printed.
    if (state.tx_errors) {
        text += "发送错误计数=" + std::to_string(*state.tx_errors);
    }
    if (state.rx_errors) {
        // The blank is added only when a transmit counter stands before this one.
        text += (text.empty() ? "" : " ") + std::string("接收错误计数=") +
                std::to_string(*state.rx_errors);
    }
    return text;
}

std::string bus_state_line(const BusState& state) {
    const std::string counters = bus_error_counters(state);
    return "CAN 总线状态: " + bus_state_name(state.kind) + (counters.empty() ? "" : " " + counters);
}

bool shows_bus_errors(BusStateKind kind) {
    return kind == BusStateKind::warning || kind == BusStateKind::passive ||
           kind == BusStateKind::bus_off;
}

}  // namespace talo
