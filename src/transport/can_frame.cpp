/*
 * Validates and copies caller data into a frame's own storage, and compares frames and masked
 * identifiers.
 */
#include "transport/can_frame.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "transport/hex_text.hpp"

namespace talo {

CanFdFrame::CanFdFrame(std::int64_t arbitration_id, std::span<const std::uint8_t> data, bool is_fd,
                       bool bitrate_switch, std::optional<double> timestamp)
    : is_fd_(is_fd), bitrate_switch_(bitrate_switch), timestamp_(timestamp) {
    // Checked while still signed and 64 bits wide: after the cast below, 0x100000000 would pass as
    // identifier 0.
    if (arbitration_id < 0 || arbitration_id > CAN_STANDARD_ID_MAX) {
        throw std::invalid_argument("标准 CAN ID 超出范围: " + hex_lower_signed(arbitration_id));
    }
    // Must come before the copy, which has no bound and would run past the 64-byte array.
    if (data.size() > CANFD_MAX_PAYLOAD) {
        throw std::invalid_argument("CANFD 负载长度必须小于等于 64 字节");
    }
    arbitration_id_ = static_cast<std::uint32_t>(arbitration_id);
    std::copy(data.begin(), data.end(), payload_.begin());
    length_ = static_cast<std::uint8_t>(data.size());
}

CanFdFrame::CanFdFrame(std::int64_t arbitration_id, std::initializer_list<std::uint8_t> data,
                       bool is_fd, bool bitrate_switch, std::optional<double> timestamp)
    : CanFdFrame(arbitration_id, std::span(data.begin(), data.size()), is_fd, bitrate_switch,
                 timestamp) {}

bool CanFdFrame::operator==(const CanFdFrame& other) const {
    // Two absent timestamps compare equal; an absent one never equals a present one.
    return arbitration_id_ == other.arbitration_id_ && is_fd_ == other.is_fd_ &&
           bitrate_switch_ == other.bitrate_switch_ && timestamp_ == other.timestamp_ &&
           std::ranges::equal(data(), other.data());
}

bool CanFilter::matches(std::uint32_t identifier) const {
    // Mask bits of 0 are ignored: can_id 0x790 with mask 0x7F0 accepts 0x79A but not 0x7A0.
    return (static_cast<std::int64_t>(identifier) & can_mask) == (can_id & can_mask);
}

}  // namespace talo
