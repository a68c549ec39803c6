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

}  // namespace talo
