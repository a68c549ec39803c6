/*
 * Implements the IPv6 test socket with POSIX calls; any step of bind that fails gives an empty
 * optional.
 */
#include "ipv6_udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace talo::platform::testing {

namespace {

constexpr std::intptr_t kClosed = -1;

}  // namespace

std::optional<Ipv6UdpSocket> Ipv6UdpSocket::bind(const char* host) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, host, &address.sin6_addr) != 1) {
        return std::nullopt;
    }
    const int handle = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return std::nullopt;
    }
    // Owns the descriptor from here on, so the early return below closes it too.
    Ipv6UdpSocket opened(handle, 0);
    const int v6_only = 0;
    socklen_t length = sizeof address;
    // The order is fixed: IPV6_V6ONLY can't be changed after binding, and getsockname learns the
    // port only once bind has replaced the zero in address.
    if (setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    opened.port_ = ntohs(address.sin6_port);
    return opened;
}

Ipv6UdpSocket::~Ipv6UdpSocket() {
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
    }
}

// The source is left with kClosed, so only one destructor closes the descriptor.
Ipv6UdpSocket::Ipv6UdpSocket(Ipv6UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), port_(other.port_) {}

}  // namespace talo::platform::testing
