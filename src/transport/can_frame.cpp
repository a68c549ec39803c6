/*
 * Validates a frame's identifier and payload size as it is built, and tests identifiers against
 * acceptance filters.
 */
#include "transport/can_frame.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "transport/hex_text.hpp"

namespace talo {

CanFdFrame::CanFdFrame(std::int64_t arbitration_id, Bytes data, bool is_fd, bool bitrate_switch,
                       std::optional<double> timestamp)
    : arbitration_id_(0),
      data_(std::move(data)),
      is_fd_(is_fd),
      bitrate_switch_(bitrate_switch),
      timestamp_(timestamp) {
    // Checked at 64 bits, before the narrowing below; otherwise 0x100000001 would turn into the
    // valid identifier 1.
    if (arbitration_id < 0 || arbitration_id > CAN_STANDARD_ID_MAX) {
        throw std::invalid_argument("标准 CAN ID 超出范围: " + hex_lower_signed(arbitration_id));
    }
    if (data_.size() > CANFD_MAX_PAYLOAD) {
        throw std::invalid_argument("CANFD 负载长度必须小于等于 64 字节");
    }
    arbitration_id_ = static_cast<std::uint32_t>(arbitration_id);
}

// Bits that are 0 in the mask are ignored: can_id 0x120 with mask 0x7F0 accepts 0x120 to 0x12F,
// and mask 0 accepts every identifier.
bool CanFilter::matches(std::uint32_t identifier) const {
    return (static_cast<std::int64_t>(identifier) & can_mask) == (can_id & can_mask);
}

}  // namespace talo
