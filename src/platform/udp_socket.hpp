#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/udp_endpoint.hpp"

namespace talo::platform {

// One received datagram: how much of it the buffer holds, and whether it was longer.
struct ReceivedDatagram {
    std::size_t length = 0;  // bytes placed into the buffer
    bool truncated = false;  // the datagram did not fit the buffer; the rest of it is lost
    std::size_t size = 0;    // the datagram's whole length where the system tells it (POSIX);
                             // 0 when a truncated datagram's length is unknown (Windows)
};

// An IPv4 datagram socket. Failures throw std::system_error carrying the platform's error code
// (errno, or the WSA code on Windows) and its text.
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    void set_receive_buffer_size(int bytes);
    void set_send_buffer_size(int bytes);
    // True where the platform has the control that turns UDP connection-reset reports off
    // (Windows' SIO_UDP_CONNRESET).
    static bool has_connection_reset_control();
    // Turns connection-reset reports off; does nothing where there is no such control.
    void disable_connection_reset_reports();
    // `host` in dotted decimal; an empty host binds every interface, as "0.0.0.0" does. On
    // Windows the socket takes its port exclusively (SO_EXCLUSIVEADDRUSE): no other socket can
    // bind it while this one holds it, and a bind beside another program's 0.0.0.0 fails.
    void bind(const std::string& host, int port);
    void set_non_blocking();
    // Asks with a zero timeout whether a datagram (or an error) is waiting.
    bool readable();
    // Receives one datagram into `buffer` and fills in the sender. A datagram longer than the
    // buffer is reported as truncated (MSG_TRUNC on POSIX, WSAEMSGSIZE on Windows).
    ReceivedDatagram receive_datagram(std::span<std::uint8_t> buffer, UdpEndpoint& sender);
    // As receive_datagram on a non-blocking socket, absent when nothing is waiting instead of
    // the would-block error: a reader takes datagrams until this says there are no more, with
    // no look before each. Other failures throw as there.
    std::optional<ReceivedDatagram> try_receive_datagram(std::span<std::uint8_t> buffer,
                                                         UdpEndpoint& sender);
    // As receive_datagram, returning the bytes placed into the buffer: a datagram longer than
    // the buffer arrives cut to the buffer's length.
    std::size_t receive_from(std::span<std::uint8_t> buffer, UdpEndpoint& sender);
    void send_to(std::span<const std::uint8_t> data, const UdpEndpoint& target);
    UdpEndpoint local_address() const;
    void close();
    bool is_open() const;
    // The system's socket (a descriptor or a SOCKET), for waiting on it together with other
    // objects.
    std::intptr_t native_handle() const { return handle_; }

private:
    std::intptr_t handle_;
};

// True for the connection-reset kind of socket error: ECONNRESET, WSAECONNRESET, code 10054.
bool is_connection_reset(const std::system_error& error);
// True for an operation on a non-blocking socket that would have had to wait: EAGAIN,
// EWOULDBLOCK, WSAEWOULDBLOCK.
bool is_would_block(const std::system_error& error);
// True for a bind refused because another socket holds the address: EADDRINUSE, WSAEADDRINUSE
// (10048), and on Windows also WSAEACCES (10013), which a bind beside a socket that holds its
// port exclusively gets.
bool is_address_in_use(const std::system_error& error);
// True for a refusal of the network that passes: a full buffer or no route for a moment
// (ENOBUFS, ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN, ENETRESET, and their WSA forms).
// A socket that is gone (closed, invalid) is not one of them.
bool is_transient_network_error(const std::system_error& error);

}  // namespace talo::platform
