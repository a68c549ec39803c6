#pragma once

#include "bridge/bridge_config.hpp"
#include "platform/udp_socket.hpp"

namespace talo::detail {

// The run's UDP socket: buffers of 1 MiB each way, Windows' reset reports off, bound to
// (udp_bind_host_for(config), udp_bind_port), then non-blocking. Socket errors propagate.
platform::UdpSocket open_bridge_socket(const UdpBridgeConfig& config);

}  // namespace talo::detail
