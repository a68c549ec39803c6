/*
 * Formats numbers and bytes as hexadecimal text without streams or locale. Both number functions
 * share one digit loop and differ in digit table, prefix and sign.
 */
#include "transport/hex_text.hpp"

namespace talo {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

// Collects digits from the lowest nibble up and reverses them at the end: 0x791 yields '1', '9',
// '7' and returns "791". The loop body runs once even for 0, which gives "0".
std::string hex_digits(std::uint64_t value, int min_digits, const char* digits) {
    std::string reversed;
    do {
        reversed.push_back(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // Padding goes on the high end, as the text is still reversed; a min_digits of 0 or less adds
    // nothing.
    while (static_cast<int>(reversed.size()) < min_digits) {
        reversed.push_back('0');
    }
    return {reversed.rbegin(), reversed.rend()};
}

}  // namespace

std::string hex_upper(std::uint64_t value, int min_digits) {
    return hex_digits(value, min_digits, kUpperDigits);
}

std::string hex_lower_signed(std::int64_t value) {
    if (value < 0) {
        // The magnitude of the most negative value still fits an unsigned 64-bit number.
        const auto magnitude = static_cast<std::uint64_t>(-(value + 1)) + 1U;
        return "-0x" + hex_digits(magnitude, 1, kLowerDigits);
    }
    return "0x" + hex_digits(static_cast<std::uint64_t>(value), 1, kLowerDigits);
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Two digits and a blank for each byte, one character more than needed since the first pair
    // has no blank.
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kUpperDigits[byte >> 4]);
        text.push_back(kUpperDigits[byte & 0xF]);
    }
    return text;
}

}  // namespace talo
