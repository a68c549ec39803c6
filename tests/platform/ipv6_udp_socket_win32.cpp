/*
 * Implements the IPv6 test socket with Winsock, which bind starts on first use. Failures give an
 * empty optional, and an opened handle belongs to exactly one object.
 */
#include "ipv6_udp_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

namespace talo::platform::testing {

namespace {

// INVALID_SOCKET has all bits set, so it becomes this same -1 as an intptr_t.
constexpr std::intptr_t kClosed = -1;

// Winsock for as long as the process runs.
bool start_winsock() {
    // A static local is initialized once, even with several threads calling; a failed start is
    // remembered and not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

std::optional<Ipv6UdpSocket> Ipv6UdpSocket::bind(const char* host) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // Winsock must be started first, since inet_pton fails without it.
    if (!start_winsock() || inet_pton(AF_INET6, host, &address.sin6_addr) != 1) {
        return std::nullopt;
    }
    const SOCKET handle = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) {
        return std::nullopt;
    }
    // Takes the handle before the calls that may fail, so their early return closes it.
    Ipv6UdpSocket opened(static_cast<std::intptr_t>(handle), 0);
    const DWORD v6_only = 0;
    int length = sizeof address;
    if (setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                   sizeof v6_only) == SOCKET_ERROR ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            SOCKET_ERROR ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) {
        return std::nullopt;
    }
    opened.port_ = ntohs(address.sin6_port);
    return opened;
}

Ipv6UdpSocket::~Ipv6UdpSocket() {
    if (handle_ != kClosed) {
        closesocket(static_cast<SOCKET>(handle_));
    }
}

Ipv6UdpSocket::Ipv6UdpSocket(Ipv6UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), port_(other.port_) {}

}  // namespace talo::platform::testing
