#include "platform/udp_port_table.hpp"

namespace talo::platform {

UdpReceiverLook look_for_udp_receiver(const UdpEndpoint& /*target*/, const UdpEndpoint& /*own*/) {
    return {};
}

SocketOwner udp_receiver_owner(const UdpReceiverLook& /*look*/) {
    return {};
}

std::optional<SocketOwner> udp_port_holder(const UdpEndpoint& /*address*/) {
    return std::nullopt;
}

}  // namespace talo::platform
