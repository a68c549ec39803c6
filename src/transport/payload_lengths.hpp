#pragma once

// The payload lengths a CAN FD frame can carry and the DLC codes that carry them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace talo {

// The payload length of each DLC code 0..15: the code itself up to 8, then 12, 16, 20, 24, 32,
// 48 and 64 bytes. A classic frame's codes 9..15 carry 8 bytes; these are the FD lengths.
inline constexpr std::array<std::uint8_t, 16> CANFD_DLC_LENGTHS{0, 1,  2,  3,  4,  5,  6,  7,
                                                                8, 12, 16, 20, 24, 32, 48, 64};

// An FD frame's DLC code (0..15; above 15 reads as 15) as a payload length.
constexpr std::size_t dlc_to_length(std::uint8_t dlc) {
    return CANFD_DLC_LENGTHS[dlc < CANFD_DLC_LENGTHS.size() ? dlc : CANFD_DLC_LENGTHS.size() - 1];
}

// The code that carries `length` bytes: the next larger length for one no code has (13 goes as
// 16). Throws std::invalid_argument above 64.
std::uint8_t length_to_dlc(std::size_t length);

}  // namespace talo
