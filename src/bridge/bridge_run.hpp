#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_config.hpp"
#include "transport/adapter.hpp"

namespace talo {

// Creates the adapter a run uses, by the bus configuration's adapter name.
using AdapterFactory = std::function<std::unique_ptr<CanFdAdapterLike>(const std::string& name)>;

// Performs one bridge run on the calling thread: open the adapter, switch the module to CAN FD,
// relay between UDP and CAN FD until a stop is requested, then switch back to USB (when
// configured) and close. Returns 0 after a stop request or a handshake-only run, 130 after an
// interactive interrupt; every other ending throws. The adapter comes from the registry unless
// a factory is given.
int run_udp_bridge(const UdpBridgeConfig& config);
int run_udp_bridge(const UdpBridgeConfig& config, const AdapterFactory& create);

// The exit code of a run ended by an interactive interrupt (Ctrl+C).
inline constexpr int INTERRUPTED_EXIT_CODE = 130;
// The exit code of a run that ended on a stop request (or after a handshake-only start) but whose
// switch back to USB the module did not confirm: the module may still be on CAN FD.
inline constexpr int RELEASE_UNCONFIRMED_EXIT_CODE = 3;

// With reconnect on: the line a run logs when it has closed a failed box and starts waiting for
// it, and the first words of the line it logs once it relays again. The window's status follows
// them.
inline constexpr std::string_view RECONNECT_WAITING_LINE =
    "等待 CAN 盒恢复：已关闭适配器，每秒重新打开并配对一次";
inline constexpr std::string_view RECONNECT_RESUMED_PREFIX = "已恢复桥接";

}  // namespace talo
