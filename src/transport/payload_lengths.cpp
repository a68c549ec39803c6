/*
 * Finds the smallest DLC code whose payload length holds a byte count.
 */
#include "transport/payload_lengths.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace talo {

std::uint8_t length_to_dlc(std::size_t length) {
    // Needs the table in ascending order: 13 stops at 16, index 10, while 65 finds no entry.
    const auto code = std::lower_bound(CANFD_DLC_LENGTHS.begin(), CANFD_DLC_LENGTHS.end(), length);
    if (code == CANFD_DLC_LENGTHS.end()) {
        throw std::invalid_argument("CAN FD 数据长度应为 0-64，当前为 " + std::to_string(length));
    }
    return static_cast<std::uint8_t>(code - CANFD_DLC_LENGTHS.begin());
}

}  // namespace talo
