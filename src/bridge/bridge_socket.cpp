#include "bridge/bridge_socket.hpp"

#include "bridge/pump.hpp"

namespace talo::detail {

namespace {

constexpr int kSocketBufferBytes = 1'048'576;

}  // namespace

platform::UdpSocket open_bridge_socket(const UdpBridgeConfig& config) {
    platform::UdpSocket socket;
    socket.set_receive_buffer_size(kSocketBufferBytes);
    socket.set_send_buffer_size(kSocketBufferBytes);
    disable_windows_udp_connreset(socket, config);
    socket.bind(udp_bind_host_for(config), config.udp_bind_port);
    socket.set_non_blocking();
    return socket;
}

}  // namespace talo::detail
