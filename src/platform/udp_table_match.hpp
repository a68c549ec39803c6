#pragma once

// The rules both platforms' socket tables share: which entry takes a datagram sent to an IPv4
// address, and which keeps a bind to one from succeeding. Not part of the platform interface.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/ipv4_address.hpp"
#include "platform/udp_endpoint.hpp"

namespace talo::platform::detail {

// A local address as the socket table shows it, in network order: an IPv6 socket's 16 bytes, or
// an IPv4 socket's four in the first four bytes.
struct TableAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

// Whether a port number is one a socket can be bound on and reached at (1-65535).
bool is_port(int port);

// Whether a table entry is the IPv4 socket bound at `address` itself (0.0.0.0 matching an
// any-address entry).
bool is_ipv4_at(const TableAddress& entry, const Ipv4Address& address);

// The rank of an IPv4 entry bound on the address itself: no entry ranks above it.
inline constexpr int kTopRank = 4;

// How directly an entry on the target's port takes a datagram sent to `target`: 4 bound on
// target's address, 3 an IPv6 socket on the v4-mapped ::ffff:<target>, 2 on 0.0.0.0, 1 an IPv6
// socket on [::] (dual-stack); 0 not at all. The system delivers to the highest.
int delivery_rank(const TableAddress& entry, const Ipv4Address& target);

// The search for the receiver of datagrams sent to `target`: delivery_rank for every entry on
// target's port but the one bound at the bridge's own address, which ranks 0.
struct ReceiverSearch {
    Ipv4Address target{};
    Ipv4Address own_address{};
    int own_port = 0;

    int rank(const TableAddress& entry, int entry_port) const;
};

// The search for the receiver of `target` with the bridge's socket at `own`; absent for a target
// that is not a loopback address with a port, which is never looked up.
std::optional<ReceiverSearch> receiver_search(const UdpEndpoint& target, const UdpEndpoint& own);

// The entry a search ranks highest so far (the first of equals), with what names its socket.
template <typename Key>
struct BestEntry {
    int rank = 0;
    Key key{};

    // Takes an entry that ranks above the best so far; true once nothing can rank higher.
    bool offer(int entry_rank, Key entry_key) {
        if (entry_rank > rank) {
            rank = entry_rank;
            key = entry_key;
        }
        return rank == kTopRank;
    }
};

// How directly an entry on the same port keeps a bind to `address` from succeeding: for a
// specific address as delivery_rank; for 0.0.0.0 every IPv4 entry (4 on 0.0.0.0, 2 elsewhere)
// and the IPv6 ones on [::] or a v4-mapped address (1). 0: no conflict.
int conflict_rank(const TableAddress& entry, const Ipv4Address& address);

}  // namespace talo::platform::detail
