#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace talo::platform {

namespace {

// The same value that socket() returns on failure, so a failed constructor holds nothing to close.
constexpr std::intptr_t kClosed = -1;
// Compared by number alone, since no errno constant here stands for it.
constexpr int kWindowsConnectionReset = 10054;

// Takes the code explicitly for errors found without a failing system call, such as a bad port.
[[noreturn]] void throw_error(int code, const char* operation) {
    throw std::system_error(std::error_code(code, std::system_category()), operation);
}

// Must follow the failed call directly, before another call can overwrite errno.
[[noreturn]] void throw_last_error(const char* operation) {
    throw_error(errno, operation);
}

// The handle is stored wide enough for every platform; a descriptor always fits an int.
int native(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// An empty host means every interface.
sockaddr_in make_address(const std::string& host, int port, const char* operation) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Checked before the cast to 16 bits, which would turn 65536 into 0, and a bind to port 0
    // means any free port.
    if (port < 0 || port > 65535) {
        throw_error(EINVAL, operation);
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (host.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        // inet_pton accepts dotted decimal only, so a host name ends here; nothing is resolved.
        throw_error(EINVAL, operation);
    }
    return address;
}

sockaddr_in address_of(const UdpEndpoint& endpoint, const char* operation) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (endpoint.port < 0 || endpoint.port > 65535) {
        throw_error(EINVAL, operation);
    }
    address.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    static_assert(sizeof address.sin_addr == sizeof endpoint.address);
    std::memcpy(&address.sin_addr, endpoint.address.data(), endpoint.address.size());
    return address;
}

UdpEndpoint endpoint_of(const sockaddr_in& address) {
    UdpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr, endpoint.address.size());
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

void set_int_option(std::intptr_t handle, int name, int value, const char* operation) {
    if (setsockopt(native(handle), SOL_SOCKET, name, &value, sizeof value) != 0) {
        throw_last_error(operation);
    }
}

}  // namespace

// SOCK_CLOEXEC keeps the descriptor out of programs started with exec, which would otherwise hold
// the port open.
UdpSocket::UdpSocket() : handle_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (handle_ < 0) {
        throw_last_error("socket");
    }
}

UdpSocket::~UdpSocket() {
    close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this test a self-move would close the socket it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

void UdpSocket::set_receive_buffer_size(int bytes) {
    set_int_option(handle_, SO_RCVBUF, bytes, "setsockopt(SO_RCVBUF)");
}

void UdpSocket::set_send_buffer_size(int bytes) {
    set_int_option(handle_, SO_SNDBUF, bytes, "setsockopt(SO_SNDBUF)");
}

bool UdpSocket::has_connection_reset_control() {
    return false;
}

void UdpSocket::disable_connection_reset_reports() {}

void UdpSocket::bind(const std::string& host, int port) {
    const sockaddr_in address = make_address(host, port, "bind");
    if (::bind(native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw_last_error("bind");
    }
}

void UdpSocket::set_non_blocking() {
    const int flags = fcntl(native(handle_), F_GETFL);
    // Added to the flags just read, so that the others stay set.
    if (flags < 0 || fcntl(native(handle_), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw_last_error("fcntl(O_NONBLOCK)");
    }
}

bool UdpSocket::readable() {
    if (handle_ == kClosed) {
        throw_error(EBADF, "poll");  // poll would skip the entry and report nothing waiting
    }
    pollfd entry{.fd = native(handle_), .events = POLLIN, .revents = 0};
    int ready = 0;
    // A signal can interrupt even a zero-timeout poll, so EINTR means trying again.
    do {
        ready = poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        throw_last_error("poll");
    }
    // An invalid descriptor counts as a ready entry, so it would pass for a waiting datagram
    // without this test.
    if ((entry.revents & POLLNVAL) != 0) {
        throw_error(EBADF, "poll");
    }
    // A pending socket error also makes the entry ready; the next receive then throws it.
    return ready > 0;
}

ReceivedDatagram UdpSocket::receive_datagram(std::span<std::uint8_t> buffer, UdpEndpoint& sender) {
    if (const auto received = try_receive_datagram(buffer, sender)) {
        return *received;
    }
    throw_error(EWOULDBLOCK, "recvfrom");
}

std::optional<ReceivedDatagram> UdpSocket::try_receive_datagram(std::span<std::uint8_t> buffer,
                                                                UdpEndpoint& sender) {
    sockaddr_in address{};
    ssize_t received = 0;
    do {
        socklen_t length = sizeof address;
        // MSG_TRUNC: the result is the datagram's whole length, also when the buffer is shorter.
        received = recvfrom(native(handle_), buffer.data(), buffer.size(), MSG_TRUNC,
                            reinterpret_cast<sockaddr*>(&address), &length);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw_last_error("recvfrom");
    }
    sender = endpoint_of(address);
    const auto size = static_cast<std::size_t>(received);
    return ReceivedDatagram{
        .length = std::min(size, buffer.size()), .truncated = size > buffer.size(), .size = size};
}

std::size_t UdpSocket::receive_from(std::span<std::uint8_t> buffer, UdpEndpoint& sender) {
    return receive_datagram(buffer, sender).length;
}

void UdpSocket::send_to(std::span<const std::uint8_t> data, const UdpEndpoint& target) {
    const sockaddr_in address = address_of(target, "sendto");
    ssize_t sent = 0;
    do {
        sent = sendto(native(handle_), data.data(), data.size(), 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        throw_last_error("sendto");
    }
}

// After a bind to port 0 this tells which port the system picked.
UdpEndpoint UdpSocket::local_address() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw_last_error("getsockname");
    }
    return endpoint_of(address);
}

// The handle is marked closed before the system call, so a second call, or the destructor after an
// explicit close, does nothing.
void UdpSocket::close() {
    if (handle_ != kClosed) {
        ::close(native(std::exchange(handle_, kClosed)));
    }
}

bool UdpSocket::is_open() const {
    return handle_ != kClosed;
}

bool is_connection_reset(const std::system_error& error) {
    // The first test lets the error's category map its code to the portable condition; the second
    // matches the number in any category.
    return error.code() == std::errc::connection_reset ||
           error.code().value() == kWindowsConnectionReset;
}

bool is_would_block(const std::system_error& error) {
    const int code = error.code().value();
    return error.code().category() == std::system_category() &&
           (code == EAGAIN || code == EWOULDBLOCK);
}

bool is_address_in_use(const std::system_error& error) {
    return error.code().category() == std::system_category() && error.code().value() == EADDRINUSE;
}

bool is_transient_network_error(const std::system_error& error) {
    // The numbers below are errno values and mean something else in another category.
    if (error.code().category() != std::system_category()) {
        return false;
    }
    switch (error.code().value()) {
        case ENOBUFS:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case ENETRESET:
            return true;
        default:
            return false;
    }
}

}  // namespace talo::platform
