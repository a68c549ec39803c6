#include "platform/udp_endpoint.hpp"

#include <stdexcept>

namespace talo::platform {

namespace {

Ipv4Address host_address(std::string_view host) {
    if (host.empty()) {
        return Ipv4Address{};
    }
    const auto address = parse_ipv4(host);
    if (!address) {
        throw std::invalid_argument("UDP 地址应为点分十进制 IPv4 地址（例如 127.0.0.1），当前为 " +
                                    std::string(host));
    }
    return *address;
}

}  // namespace

UdpEndpoint::UdpEndpoint(std::string_view host, int port)
    : address(host_address(host)), port(port) {}

std::string host_text(const UdpEndpoint& endpoint) {
    return ipv4_text(endpoint.address);
}

std::string endpoint_text(const UdpEndpoint& endpoint) {
    return host_text(endpoint) + ":" + std::to_string(endpoint.port);
}

}  // namespace talo::platform
