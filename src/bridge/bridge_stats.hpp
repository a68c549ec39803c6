#pragma once

#include <array>
#include <cstdint>

namespace talo::detail {

// Traffic counters of one bridge run.
struct BridgeStats {
    std::uint64_t udp_rx_packets = 0;
    std::uint64_t udp_rx_bytes = 0;
    std::uint64_t udp_tx_packets = 0;
    std::uint64_t udp_tx_bytes = 0;
    std::uint64_t udp_reset_events = 0;
    std::uint64_t can_rx_frames = 0;
    std::uint64_t can_rx_bytes = 0;
    std::uint64_t can_tx_frames = 0;
    std::uint64_t can_tx_bytes = 0;
    std::uint64_t anopt_frames_to_udp = 0;
    std::uint64_t dropped_anopt_frames = 0;
    std::uint64_t udp_oversize_datagrams = 0;  // longer than udp_max_datagram, dropped whole
    // Sends and receives that the network refused for a while (a full buffer, no route, an
    // interface going away); the datagram is dropped and the run goes on.
    std::uint64_t udp_network_errors = 0;
    // Datagrams from the host read and dropped while the run waited for its box: commands meant
    // for a moment that has passed never reach the module.
    std::uint64_t udp_dropped_while_waiting = 0;
    // Datagrams from another host than the configured peer host, dropped.
    std::uint64_t udp_foreign_datagrams = 0;
    // Datagrams sent to the peer while the latest look at the socket table found nobody
    // receiving there.
    std::uint64_t udp_tx_unreceived = 0;
    // Error frames the box reported (never relayed).
    std::uint64_t can_error_frames = 0;
    // Seconds the bus spent carrying the frames sent and received (all identifiers read).
    double can_bus_seconds = 0;
};

// udp_rx_packets, udp_tx_packets, can_rx_frames, can_tx_frames.
using StatsCounts = std::array<std::uint64_t, 4>;
inline StatsCounts stats_counts(const BridgeStats& stats) {
    return {stats.udp_rx_packets, stats.udp_tx_packets, stats.can_rx_frames, stats.can_tx_frames};
}

}  // namespace talo::detail
