#pragma once

// The integer reading of the texts a user gives: a sign, decimal or a prefixed base, single
// underscores between digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace talo {

// Digits of `base` with single underscores between them, as a magnitude; absent when malformed
// or above 2^63.
std::optional<std::uint64_t> read_digits(std::string_view digits, int base);

// The integer reading of the selection grammar: surrounding white space, an optional sign, then
// decimal without leading zeros (zero itself may be several zeros) or 0x / 0o / 0b and digits
// of that base; one "_" may stand between two digits. Absent for any other text, and for a value
// beyond 64 bits.
std::optional<std::int64_t> parse_auto_base_integer(std::string_view text);
bool is_int_like(std::string_view text);

}  // namespace talo
