#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "common/bytes.hpp"

namespace talo {

inline constexpr std::int64_t CAN_STANDARD_ID_MAX = 0x7FF;
inline constexpr std::size_t CANFD_MAX_PAYLOAD = 64;

// One CAN FD frame with a standard 11-bit identifier. Validated when built; never changes. Its
// payload is held in the frame itself (room for 64 bytes), so frames are built, copied and kept
// in arrays without touching the heap.
class CanFdFrame {
public:
    // Identifier 0, no payload, FD with bit-rate switching.
    CanFdFrame() = default;
    // Throws std::invalid_argument for an identifier outside 0..0x7FF (tested first) or a
    // payload above 64 bytes.
    CanFdFrame(std::int64_t arbitration_id, std::span<const std::uint8_t> data, bool is_fd = true,
               bool bitrate_switch = true, std::optional<double> timestamp = std::nullopt);
    CanFdFrame(std::int64_t arbitration_id, std::initializer_list<std::uint8_t> data,
               bool is_fd = true, bool bitrate_switch = true,
               std::optional<double> timestamp = std::nullopt);

    std::uint32_t arbitration_id() const { return arbitration_id_; }
    std::span<const std::uint8_t> data() const { return {payload_.data(), length_}; }
    bool is_fd() const { return is_fd_; }
    bool bitrate_switch() const { return bitrate_switch_; }
    std::optional<double> timestamp() const { return timestamp_; }

    // Equal identifiers, payloads, flags and timestamps; the unused room does not count.
    bool operator==(const CanFdFrame& other) const;

private:
    std::uint32_t arbitration_id_ = 0;
    std::array<std::uint8_t, CANFD_MAX_PAYLOAD> payload_{};
    std::uint8_t length_ = 0;
    bool is_fd_ = true;
    bool bitrate_switch_ = true;
    std::optional<double> timestamp_;
};

// One acceptance filter. A standard frame matches when (id & can_mask) == (can_id & can_mask).
struct CanFilter {
    std::int64_t can_id = 0;
    std::int64_t can_mask = CAN_STANDARD_ID_MAX;
    bool extended = false;

    bool matches(std::uint32_t identifier) const;
    bool operator==(const CanFilter&) const = default;
};

}  // namespace talo
