/*
 * Cuts a payload greedily into CAN FD frames, hands them to the adapter as one batch and adds what
 * went out to the run's counters. The shorter send_bytes_to_can builds a timer and a frame vector
 * for a single use and forwards to the longer one.
 */
#include "bridge/datagram_frames.hpp"

#include <stdexcept>
#include <string>

#include "transport/errors.hpp"

namespace talo {

std::int64_t select_canfd_payload_len(std::int64_t remaining) {
    if (remaining <= 0) {
        throw std::invalid_argument("剩余长度必须为正数: " + std::to_string(remaining));
    }
    for (const std::int64_t length : CANFD_SUPPORTED_PAYLOAD_LENGTHS) {
        if (length <= remaining) {
            return length;
        }
    }
    // Only 1 to 7 bytes get here, and CAN FD carries each of those lengths exactly, so no chunk
    // needs padding: 100 bytes go as 64, 32 and 4.
    return remaining;
}

namespace detail {

void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload) {
    std::vector<CanFdFrame> frames;
    send_bytes_to_can(adapter, config, stats, payload,
                      FrameTimer(config.bus.nominal_bitrate, config.bus.data_bitrate), frames);
}

// An upper bound, not the exact count: 64 bytes give 4 although one frame is enough.
std::size_t frames_for(std::size_t payload_bytes) {
    // Whole 64-byte frames, then at most three for the rest (63 goes as 48, 12 and 3).
    return payload_bytes / CANFD_MAX_PAYLOAD + 3;
}

void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload, const FrameTimer& timer,
                       std::vector<CanFdFrame>& frames) {
    frames.clear();
    std::size_t offset = 0;
    // An empty payload skips the loop, and the adapter is still called, with an empty batch.
    while (offset < payload.size()) {
        const auto length = static_cast<std::size_t>(
            select_canfd_payload_len(static_cast<std::int64_t>(payload.size() - offset)));
        frames.emplace_back(config.can_tx_id, payload.subspan(offset, length));
        offset += length;
    }
    // The frames the interface took count, also those before a send that failed half-way.
    const auto count = [&](std::span<const CanFdFrame> sent) {
        for (const CanFdFrame& frame : sent) {
            stats.can_tx_frames += 1;
            stats.can_tx_bytes += frame.data().size();
            stats.can_bus_seconds += timer.seconds(frame);
        }
    };
    try {
        adapter.send_fd_batch(frames);
    } catch (const PartialSendError& error) {
        // The accepted frames are taken to be the first error.sent() of the batch, so that number
        // must not exceed frames.size().
        count(std::span(frames).first(error.sent()));
        throw;
    }
    count(frames);
}

}  // namespace detail

}  // namespace talo
