#pragma once

// What a run with reconnect on does between a failure of its box and relaying again.

#include <chrono>
#include <exception>

#include "bridge/bridge_config.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "transport/adapter.hpp"

namespace talo::detail {

// Between the starts of two attempts to open and pair again.
inline constexpr std::chrono::milliseconds RECONNECT_INTERVAL{1000};
// The longest nap while waiting, so that a stop is seen well within 200 ms.
inline constexpr std::chrono::milliseconds RECONNECT_NAP{50};

// True for a failure that waiting for the box can heal: a TransportError (a lost box, a bus-off,
// a failed send or receive, a handshake without an answer), but not a refused handshake.
bool heals_by_waiting(const std::exception_ptr& failure);

// Closes the adapter at the end of a run that already has an error to report, or of a box that
// failed: a failing close is logged and does not hide that error.
void close_keeping_failure(CanFdAdapterLike& adapter, const UdpBridgeConfig& config);

enum class ReconnectEnd { paired, stopped };

// Waits for the run's box after `failure`: logs the failure, closes the adapter (no switch back
// to USB: the module cannot be reached through a failed box), then once a second opens the
// adapter with the run's settings and pairs with the start handshake, until an attempt succeeds
// (paired: the adapter is open) or `stop_requested` says so (stopped: the adapter is closed).
// Meanwhile the pump reads and drops what the host sends. Attempts are logged at the 1st, 2nd,
// 3rd and every 100th. A failure that waiting cannot heal ends the wait: the adapter is closed
// and the failure thrown.
ReconnectEnd wait_and_reconnect(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                                BridgePump& pump, const std::exception_ptr& failure,
                                const StopCheck& stop_requested);

}  // namespace talo::detail
