/*
 * Opens the bridge's UDP socket, configured and bound, and turns a bind refused for a taken port
 * into an error that names the holder where it is known.
 */
#include "bridge/bridge_socket.hpp"

#include "bridge/pump.hpp"

namespace talo::detail {

namespace {

constexpr int kSocketBufferBytes = 1'048'576;

// "已被 ZCANPRO.exe（PID 1234）占用", or "已被其他程序占用" unless program and pid are both known.
std::string taken_by(const std::optional<platform::SocketOwner>& holder) {
    // A holder with only its PID or only its program known gets the general wording.
    if (!holder || !holder->program || !holder->pid) {
        return "已被其他程序占用";
    }
    return "已被 " + *holder->program + "（PID " + std::to_string(*holder->pid) + "）占用";
}

}  // namespace

platform::UdpSocket open_bridge_socket(const UdpBridgeConfig& config) {
    platform::UdpSocket socket;
    socket.set_receive_buffer_size(kSocketBufferBytes);
    socket.set_send_buffer_size(kSocketBufferBytes);
    disable_windows_udp_connreset(socket, config);
    const std::string host = udp_bind_host_for(config);
    try {
        socket.bind(host, config.udp_bind_port);
    } catch (const std::system_error& error) {
        // Other bind failures, such as an address this machine does not have, pass through
        // unchanged.
        if (!platform::is_address_in_use(error)) {
            throw;
        }
        const platform::UdpEndpoint address{host, config.udp_bind_port};  // "" reads as 0.0.0.0
        // The holder is looked up only after the bind has failed, so by then it may be gone and
        // the hint falls back to the general wording.
        throw PortTakenError(error, port_taken_hint(address, platform::udp_port_holder(address)));
    }
    socket.set_non_blocking();
    return socket;
}

// Keeps the bind failure's error code, so callers can still test for it, and appends the hint to
// its text.
PortTakenError::PortTakenError(const std::system_error& bind_failure, const std::string& hint)
    : std::system_error(bind_failure.code()), message_(bind_failure.what() + hint) {}

const char* PortTakenError::what() const noexcept {
    return message_.what();
}

std::string port_taken_hint(const platform::UdpEndpoint& address,
                            const std::optional<platform::SocketOwner>& holder) {
    return "；桥接转发端口 " + platform::endpoint_text(address) + " " + taken_by(holder) +
           "，请关闭该程序或换一个桥接转发端口";
}

}  // namespace talo::detail
