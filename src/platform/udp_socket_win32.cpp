#include "platform/udp_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/system_error.hpp"

namespace talo::platform {

namespace {

constexpr std::intptr_t kClosed = -1;
// INVALID_SOCKET has all bits set, which becomes -1 as a signed integer; the open and closed tests
// depend on it.
static_assert(static_cast<std::intptr_t>(INVALID_SOCKET) == kClosed);

// The socket control that switches off the "port unreachable" reports a UDP socket otherwise
// turns into WSAECONNRESET on its next receive (mswsock.h, not always in MinGW's headers).
constexpr DWORD kSioUdpConnReset = _WSAIOW(IOC_VENDOR, 12);

[[noreturn]] void throw_error(int code, const char* operation) {
    throw std::system_error(system_error_code(code), operation);
}

// Must follow the failed call directly, before another call can replace the thread's last error.
[[noreturn]] void throw_last_error(const char* operation) {
    throw_error(WSAGetLastError(), operation);
}

// Winsock is started once for the life of the process.
class Winsock {
public:
    Winsock() {
        WSADATA data{};
        // WSAStartup returns its error itself; WSAGetLastError cannot be relied on before Winsock
        // has started.
        if (const int result = WSAStartup(MAKEWORD(2, 2), &data); result != 0) {
            throw_error(result, "WSAStartup");
        }
    }
    // Not run when the constructor throws, so a cleanup always has a successful startup to match.
    ~Winsock() { WSACleanup(); }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
};

void start_winsock() {
    // Initialised by the first caller while other threads wait. If startup throws, the static
    // stays uninitialised and the next socket tries again. A socket finishes its construction
    // after this object, so even a static one is destroyed before Winsock is shut down.
    static const Winsock winsock;
}

SOCKET native(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// An empty host means every interface.
sockaddr_in make_address(const std::string& host, int port, const char* operation) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Checked before the narrowing cast, which would turn 65537 into port 1.
    if (port < 0 || port > 65535) {
        throw_error(WSAEINVAL, operation);
    }
    address.sin_port = htons(static_cast<u_short>(port));
    if (host.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        // Anything but dotted decimal ends here, host names included; nothing is resolved.
        throw_error(WSAEINVAL, operation);
    }
    return address;
}

sockaddr_in address_of(const UdpEndpoint& endpoint, const char* operation) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (endpoint.port < 0 || endpoint.port > 65535) {
        throw_error(WSAEINVAL, operation);
    }
    address.sin_port = htons(static_cast<u_short>(endpoint.port));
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
    if (setsockopt(native(handle), SOL_SOCKET, name, reinterpret_cast<const char*>(&value),
                   sizeof value) == SOCKET_ERROR) {
        throw_last_error(operation);
    }
}

// Winsock takes lengths as int, and a plain cast of a larger size could turn negative. On receive
// the cap only leaves the end of a huge buffer unused; on send INT_MAX is still far above what a
// UDP datagram can carry, so the system refuses it and no shortened datagram goes out.
int clamped_length(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

UdpSocket::UdpSocket() : handle_(kClosed) {
    // Has to come first: socket calls fail until WSAStartup has succeeded.
    start_winsock();
    // Not inherited: child processes (the device query) must not keep the port open.
    const SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        throw_last_error("socket");
    }
    handle_ = static_cast<std::intptr_t>(socket);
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
    return true;
}

void UdpSocket::disable_connection_reset_reports() {
    // FALSE switches the reports off. Left on, a send to a port where nobody listens can make a
    // later receive fail with WSAECONNRESET.
    BOOL report = FALSE;
    // Not used afterwards, but WSAIoctl requires a place for the byte count when no OVERLAPPED is
    // given.
    DWORD returned = 0;
    if (WSAIoctl(native(handle_), kSioUdpConnReset, &report, sizeof report, nullptr, 0, &returned,
                 nullptr, nullptr) == SOCKET_ERROR) {
        throw_last_error("WSAIoctl(SIO_UDP_CONNRESET)");
    }
}

void UdpSocket::bind(const std::string& host, int port) {
    const sockaddr_in address = make_address(host, port, "bind");
    set_int_option(handle_, SO_EXCLUSIVEADDRUSE, 1, "setsockopt(SO_EXCLUSIVEADDRUSE)");
    if (::bind(native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        SOCKET_ERROR) {
        throw_last_error("bind");
    }
}

void UdpSocket::set_non_blocking() {
    // Any nonzero value turns non-blocking mode on.
    u_long enabled = 1;
    if (ioctlsocket(native(handle_), FIONBIO, &enabled) == SOCKET_ERROR) {
        throw_last_error("ioctlsocket(FIONBIO)");
    }
}

bool UdpSocket::readable() {
    fd_set sockets;
    FD_ZERO(&sockets);
    // A Windows fd_set is a list of handles, not a bit mask, so a large SOCKET value is no
    // problem, and select ignores its first argument.
    FD_SET(native(handle_), &sockets);
    // All zero, so select returns at once; a null pointer instead would wait without limit.
    timeval no_wait{};
    const int ready = select(0, &sockets, nullptr, nullptr, &no_wait);
    // A closed socket ends here too, since select rejects the invalid handle.
    if (ready == SOCKET_ERROR) {
        throw_last_error("select");
    }
    return ready > 0;
}

ReceivedDatagram UdpSocket::receive_datagram(std::span<std::uint8_t> buffer, UdpEndpoint& sender) {
    if (const auto received = try_receive_datagram(buffer, sender)) {
        return *received;
    }
    throw_error(WSAEWOULDBLOCK, "recvfrom");
}

std::optional<ReceivedDatagram> UdpSocket::try_receive_datagram(std::span<std::uint8_t> buffer,
                                                                UdpEndpoint& sender) {
    sockaddr_in address{};
    int length = sizeof address;
    const int capacity = clamped_length(buffer.size());
    const int received = recvfrom(native(handle_), reinterpret_cast<char*>(buffer.data()), capacity,
                                  0, reinterpret_cast<sockaddr*>(&address), &length);
    if (received == SOCKET_ERROR) {
        // The buffer holds the datagram's head; the rest is lost and its length is not told.
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return std::nullopt;
        }
        if (error != WSAEMSGSIZE) {
            throw_error(error, "recvfrom");
        }
        sender = endpoint_of(address);
        return ReceivedDatagram{
            .length = static_cast<std::size_t>(capacity), .truncated = true, .size = 0};
    }
    sender = endpoint_of(address);
    const auto size = static_cast<std::size_t>(received);
    return ReceivedDatagram{.length = size, .truncated = false, .size = size};
}

std::size_t UdpSocket::receive_from(std::span<std::uint8_t> buffer, UdpEndpoint& sender) {
    return receive_datagram(buffer, sender).length;
}

void UdpSocket::send_to(std::span<const std::uint8_t> data, const UdpEndpoint& target) {
    const sockaddr_in address = address_of(target, "sendto");
    if (sendto(native(handle_), reinterpret_cast<const char*>(data.data()),
               clamped_length(data.size()), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) == SOCKET_ERROR) {
        throw_last_error("sendto");
    }
}

// Needs a socket that has a local address, from bind or a first send; before that getsockname
// fails and this throws. After a bind to port 0 it tells the port the system picked.
UdpEndpoint UdpSocket::local_address() const {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(native(handle_), reinterpret_cast<sockaddr*>(&address), &length) ==
        SOCKET_ERROR) {
        throw_last_error("getsockname");
    }
    return endpoint_of(address);
}

void UdpSocket::close() {
    if (handle_ != kClosed) {
        // The handle is marked closed before the system call, so a repeated close, or the
        // destructor after it, does nothing.
        closesocket(native(std::exchange(handle_, kClosed)));
    }
}

bool UdpSocket::is_open() const {
    return handle_ != kClosed;
}

bool is_connection_reset(const std::system_error& error) {
    const std::error_code& code = error.code();
    // ECONNRESET is a different number from WSAECONNRESET here and counts only in the generic
    // category, because the same number as a system code names another error.
    return code.value() == WSAECONNRESET ||
           (code.category() == std::generic_category() && code.value() == ECONNRESET);
}

bool is_would_block(const std::system_error& error) {
    return is_system_error_code(error.code()) && error.code().value() == WSAEWOULDBLOCK;
}

bool is_address_in_use(const std::system_error& error) {
    const int code = error.code().value();
    return is_system_error_code(error.code()) && (code == WSAEADDRINUSE || code == WSAEACCES);
}

bool is_transient_network_error(const std::system_error& error) {
    // The WSA numbers below have their meaning only among system codes.
    if (!is_system_error_code(error.code())) {
        return false;
    }
    switch (error.code().value()) {
        case WSAENOBUFS:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
        case WSAENETRESET:
            return true;
        default:
            return false;
    }
}

}  // namespace talo::platform
