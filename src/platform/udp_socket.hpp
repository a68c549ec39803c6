#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace talo::platform {

struct UdpEndpoint {
    std::string host;  // dotted decimal
    int port = 0;

    bool operator==(const UdpEndpoint&) const = default;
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
    // `host` in dotted decimal; an empty host binds every interface, as "0.0.0.0" does.
    void bind(const std::string& host, int port);
    void set_non_blocking();
    // Asks with a zero timeout whether a datagram (or an error) is waiting.
    bool readable();
    // Receives one datagram into `buffer`; returns its length and fills in the sender. A datagram
    // longer than the buffer arrives cut to the buffer's length.
    std::size_t receive_from(std::span<std::uint8_t> buffer, UdpEndpoint& sender);
    void send_to(std::span<const std::uint8_t> data, const UdpEndpoint& target);
    UdpEndpoint local_address() const;
    void close();
    bool is_open() const;

private:
    std::intptr_t handle_;
};

// True for the connection-reset kind of socket error: ECONNRESET, WSAECONNRESET, code 10054.
bool is_connection_reset(const std::system_error& error);

}  // namespace talo::platform
