#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace talo {

// Upper-case hexadecimal, zero-filled to at least `min_digits`: hex_upper(0x791, 3) gives "791".
std::string hex_upper(std::uint64_t value, int min_digits = 1);

// Lower-case hexadecimal with "0x" and a sign, no leading zeros: 2048 gives "0x800", -1 "-0x1".
std::string hex_lower_signed(std::int64_t value);

// Bytes as upper-case two-digit pairs separated by blanks: "AB 01 01 FB".
std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace talo
