#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.hpp"

namespace talo {

inline constexpr std::int64_t CAN_STANDARD_ID_MAX = 0x7FF;
inline constexpr std::size_t CANFD_MAX_PAYLOAD = 64;

// One CAN FD frame with a standard 11-bit identifier. Validated when built; never changes.
class CanFdFrame {
public:
    // Throws std::invalid_argument for an identifier outside 0..0x7FF (tested first) or a
    // payload above 64 bytes.
    CanFdFrame(std::int64_t arbitration_id, Bytes data, bool is_fd = true,
               bool bitrate_switch = true, std::optional<double> timestamp = std::nullopt);

    std::uint32_t arbitration_id() const { return arbitration_id_; }
    const Bytes& data() const { return data_; }
    bool is_fd() const { return is_fd_; }
    bool bitrate_switch() const { return bitrate_switch_; }
    std::optional<double> timestamp() const { return timestamp_; }

    bool operator==(const CanFdFrame&) const = default;

private:
    std::uint32_t arbitration_id_;
    Bytes data_;
    bool is_fd_;
    bool bitrate_switch_;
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
