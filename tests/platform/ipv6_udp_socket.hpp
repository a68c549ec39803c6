#pragma once

#include <cstdint>
#include <optional>

namespace talo::platform::testing {

// An IPv6 UDP socket, dual-stack (IPV6_V6ONLY off), for the socket table's tests: the
// platform's UdpSocket is IPv4 only.
class Ipv6UdpSocket {
public:
    // Bound at `host` (IPv6 text, "::" for every interface) on a port of the system's choosing;
    // absent where the system has no IPv6 or refuses the address.
    static std::optional<Ipv6UdpSocket> bind(const char* host);

    ~Ipv6UdpSocket();
    Ipv6UdpSocket(Ipv6UdpSocket&& other) noexcept;
    Ipv6UdpSocket& operator=(Ipv6UdpSocket&&) = delete;
    Ipv6UdpSocket(const Ipv6UdpSocket&) = delete;
    Ipv6UdpSocket& operator=(const Ipv6UdpSocket&) = delete;

    int port() const { return port_; }

private:
    Ipv6UdpSocket(std::intptr_t handle, int port) : handle_(handle), port_(port) {}

    std::intptr_t handle_;
    int port_;
};

}  // namespace talo::platform::testing
