#pragma once

// Who has a UDP socket bound where, as the system's socket table tells (Windows:
// GetExtendedUdpTable; Linux: /proc/net/udp and /proc/net/udp6).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/udp_socket.hpp"

namespace talo::platform {

// The program that holds a socket, where the system names it.
struct SocketOwner {
    std::optional<std::string> program{};  // "Vantorel.exe", "python3"
    std::optional<std::uint32_t> pid{};

    bool operator==(const SocketOwner&) const = default;
};

enum class UdpReceiverKind { unknown, receiving, nobody };

// One look at the table for the receiver of datagrams sent to a loopback address.
struct UdpReceiverLook {
    UdpReceiverKind kind = UdpReceiverKind::unknown;
    // receiving: the socket found, in a form that tells one socket from another between looks
    // (Linux: its inode; Windows: the owner's process id, the port and how the socket's address
    // meets the target's); 0 otherwise.
    std::uint64_t socket_key = 0;

    bool operator==(const UdpReceiverLook&) const = default;
};

// Whether a socket is bound where a datagram sent to `target` (a loopback address,
// 127.0.0.0/8) is delivered: on target's address and port, on 0.0.0.0 or on [::] (a dual-stack
// socket, also one on the v4-mapped ::ffff:<target>) with that port. The socket bound at `own`
// exactly (the bridge's; 0.0.0.0 for one on every interface) does not count.
// Unknown for a target off the loopback network and for a table that cannot be read. Cheap: one
// read of the table, no search for the owner; never throws.
UdpReceiverLook look_for_udp_receiver(const UdpEndpoint& target, const UdpEndpoint& own);

// The owner of the socket a look found receiving; empty fields where the system does not tell
// (under wine, which lists every socket under process id 0, neither is told).
// May take milliseconds (Linux searches /proc/*/fd): call it when the answer changed, not at
// every look. Never throws.
SocketOwner udp_receiver_owner(const UdpReceiverLook& look);

// The holder of a socket that keeps a bind to `address` from succeeding: one bound on the same
// port at the same address (or its v4-mapped form), at 0.0.0.0 or [::], or (for a bind to
// 0.0.0.0) at any address.
// Absent when the table shows none; its fields empty where the system does not name it. Never
// throws.
std::optional<SocketOwner> udp_port_holder(const UdpEndpoint& address);

}  // namespace talo::platform
