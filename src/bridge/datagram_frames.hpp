#pragma once

// The CAN FD frames a host datagram is cut into, and their hand-over to the adapter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "bridge/bridge_stats.hpp"
#include "transport/adapter.hpp"
#include "transport/bus_load.hpp"
#include "transport/can_frame.hpp"
#include "transport/payload_lengths.hpp"

namespace talo {

// CAN FD payload lengths a datagram is cut into, largest first: those of the DLC codes from 8
// bytes up (64, 48, 32, 24, 20, 16, 12, 8).
inline constexpr std::array<std::int64_t, 8> CANFD_SUPPORTED_PAYLOAD_LENGTHS = [] {
    std::array<std::int64_t, 8> lengths{};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        lengths[i] = CANFD_DLC_LENGTHS[CANFD_DLC_LENGTHS.size() - 1 - i];
    }
    return lengths;
}();

// Length of the next chunk for `remaining` bytes: the largest ladder length that fits, or the
// remainder itself below 8. Throws std::invalid_argument for 0 or less.
std::int64_t select_canfd_payload_len(std::int64_t remaining);

namespace detail {

// Cuts one datagram into CAN FD frames on can_tx_id and hands them to the adapter in one call.
// The frames the interface accepted are counted, also when it fails half-way.
void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload);
// The same, adding each frame's time on the bus (by `timer`) to the stats, and cutting into
// `frames` (emptied first), whose room a caller keeps from datagram to datagram.
void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload, const FrameTimer& timer,
                       std::vector<CanFdFrame>& frames);
// Room for the frames a datagram of `payload_bytes` is cut into.
std::size_t frames_for(std::size_t payload_bytes);

}  // namespace detail

}  // namespace talo
