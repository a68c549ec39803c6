#pragma once

// A UDP address as the system gives it: binary from the socket to the table, text only in a line.

#include <string>
#include <string_view>

#include "platform/ipv4_address.hpp"

namespace talo::platform {

struct UdpEndpoint {
    Ipv4Address address{};  // 0.0.0.0: every interface
    int port = 0;

    UdpEndpoint() = default;
    UdpEndpoint(const Ipv4Address& address, int port) : address(address), port(port) {}
    // Reads a dotted-decimal host once, where a text comes in (a setting, a test); "" reads as
    // 0.0.0.0, as a bind takes it. Throws std::invalid_argument for any other text.
    UdpEndpoint(std::string_view host, int port);

    bool operator==(const UdpEndpoint&) const = default;
};

// "127.0.0.1", as the bridge's lines write a host.
std::string host_text(const UdpEndpoint& endpoint);
// "127.0.0.1:9001", as the bridge's lines write an address.
std::string endpoint_text(const UdpEndpoint& endpoint);

}  // namespace talo::platform
