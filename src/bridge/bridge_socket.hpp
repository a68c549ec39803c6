#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bridge/bridge_config.hpp"
#include "platform/udp_port_table.hpp"
#include "platform/udp_socket.hpp"

namespace talo::detail {

// The run's UDP socket: buffers of 1 MiB each way, Windows' reset reports off, bound to
// (udp_bind_host_for(config), udp_bind_port), then non-blocking. Socket errors propagate; a bind
// refused because the address is in use throws PortTakenError.
platform::UdpSocket open_bridge_socket(const UdpBridgeConfig& config);

// A bind of the bridge's socket refused because another socket holds the port: the bind
// failure's code, and its text followed by a hint that names the holder where the system does.
class PortTakenError : public std::system_error {
public:
    PortTakenError(const std::system_error& bind_failure, const std::string& hint);
    const char* what() const noexcept override;

private:
    std::runtime_error message_;  // shared on copy, so that copying never throws
};

// The hint for a taken bridge port bound at `address` (dotted decimal, 0.0.0.0 for every
// interface): "；桥接转发端口 127.0.0.1:9000 已被 ZCANPRO.exe（PID 1234）占用，请关闭该程序或换一个
// 桥接转发端口" where the holder's program and pid are both known, "…已被其他程序占用，…"
// otherwise.
std::string port_taken_hint(const platform::UdpEndpoint& address,
                            const std::optional<platform::SocketOwner>& holder);

}  // namespace talo::detail
