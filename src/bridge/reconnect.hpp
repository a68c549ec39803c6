#pragma once

// What a run with reconnect on does between a failure and relaying again: it waits for its box
// (closed, opened again once a second) or, with the box open and well, for its module (paired
// again once a second).

#include <chrono>
#include <exception>
#include <string_view>

#include "bridge/bridge_config.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "bridge/run_box.hpp"

namespace talo {

// The line a run logs when it has closed a failed box and starts waiting for it, and the first
// words of the line it logs once it relays again after that.
inline constexpr std::string_view RECONNECT_WAITING_LINE =
    "等待 CAN 盒恢复：已关闭适配器，每秒重新打开并配对一次";
inline constexpr std::string_view RECONNECT_RESUMED_PREFIX = "已恢复桥接";

namespace detail {

// Between the starts of two attempts to open and pair again, or to pair again.
inline constexpr std::chrono::milliseconds RECONNECT_INTERVAL{1000};
// The longest nap while waiting, so that a stop is seen well within 200 ms.
inline constexpr std::chrono::milliseconds RECONNECT_NAP{50};

// True for a failure that waiting can heal: a TransportError (a lost box, a bus-off, a failed
// send or receive, a handshake without an answer), but not a refused handshake.
bool heals_by_waiting(const std::exception_ptr& failure);

// "等待模组应答：模组 ID 2 没有回答，每秒重新配对一次"
std::string waiting_for_module_line(std::int64_t module_id);

enum class ReconnectEnd { paired, stopped };

// Rides through `failure`, one that heals_by_waiting, until the run is paired again (paired:
// the box is open) or `stop_requested` says so (stopped: the box is open only while the run
// waited for its module). Meanwhile the pump reads and drops what the host sends, and the run's
// phase goes to the status handler.
//
// A pairing that went unanswered (HandshakeTimeoutError) on an open box whose bus is not off
// waits for the module: logs waiting_for_module_line once, keeps the box open and pairs again
// once a second. Any other failure, and a lost box or a bus-off while it waits for the module,
// waits for the box: logs the failure, closes the box (no switch back to USB: the module cannot
// be reached through a failed box), logs RECONNECT_WAITING_LINE, then once a second opens the box
// with the run's settings and pairs with the start handshake. Attempts are logged at the 1st,
// 2nd, 3rd and every 100th, with their handshake lines; the others pair quietly. A failure that
// waiting cannot heal ends the wait: the box is closed and the failure thrown.
ReconnectEnd ride_through(RunBox& box, const UdpBridgeConfig& config, BridgePump& pump,
                          const std::exception_ptr& failure, const StopCheck& stop_requested);

}  // namespace detail

}  // namespace talo
