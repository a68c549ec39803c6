#pragma once

// The state of a CAN controller as its box reports it, and how the bridge names it.

#include <cstdint>
#include <optional>
#include <string>

namespace talo {

// Error active (normal), warning (an error counter at 96 or more), error passive (one at 128
// or more), bus-off; unknown where the box cannot tell or has not been read yet.
enum class BusStateKind { unknown, active, warning, passive, bus_off };

// One read of a controller's state, with its error counters where the box reports them.
struct BusState {
    BusStateKind kind = BusStateKind::unknown;
    std::optional<int> tx_errors{};
    std::optional<int> rx_errors{};

    bool operator==(const BusState&) const = default;
};

// "正常", "警告", "错误被动", "总线关闭", "未知".
std::string bus_state_name(BusStateKind kind);

// The counters the box reports: "发送错误计数=128 接收错误计数=0", either one, or empty.
std::string bus_error_counters(const BusState& state);

// The line a run logs when the state changes:
// "CAN 总线状态: 错误被动 发送错误计数=128 接收错误计数=0"; a counter the box does not report
// is left out.
std::string bus_state_line(const BusState& state);

// True for warning, error passive and bus-off: frames the controller sent went unacknowledged
// or were damaged.
bool shows_bus_errors(BusStateKind kind);

}  // namespace talo
