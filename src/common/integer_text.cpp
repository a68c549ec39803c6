/*
 * Reads integers in two stages: `parse_auto_base_integer` strips white space, sign and base
 * prefix, and `read_digits` turns the rest into an unsigned magnitude. The sign is applied last,
 * because the negative range reaches one further than the positive one. Malformed or too large
 * text gives an absent result, not an exception.
 */
#include "common/integer_text.hpp"

#include <limits>

#include "common/ascii_text.hpp"

namespace talo {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Larger than any base passed from this file (at most 16), so the caller's `digit >= base`
    // test rejects the character.
    return 99;
}

}  // namespace

std::optional<std::uint64_t> read_digits(std::string_view digits, int base) {
    // 2^63 is one more than the largest int64 value, so that the magnitude of the smallest one
    // still fits.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    // Also catches a bare prefix such as "0x", whose digits are empty once the prefix is removed.
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    char previous = '\0';
    for (const char c : digits) {
        if (c == '_') {
            if (previous == '_') {
                return std::nullopt;
            }
            previous = c;
            continue;
        }
        const int digit = digit_value(c);
        if (digit >= base) {
            return std::nullopt;
        }
        const auto unsigned_base = static_cast<std::uint64_t>(base);
        // Tested before multiplying, so the product cannot pass the limit. In base 10,
        // 922337203685477580 may be followed by 8, which gives exactly 2^63, but not by 9.
        if (magnitude > (kLimit - static_cast<std::uint64_t>(digit)) / unsigned_base) {
            return std::nullopt;
        }
        magnitude = magnitude * unsigned_base + static_cast<std::uint64_t>(digit);
        previous = c;
    }
    return magnitude;
}

std::optional<std::int64_t> parse_auto_base_integer(std::string_view text) {
    text = trim_ascii_space(text);
    bool negative = false;
    // Only one sign is taken: in "+-5" the "-" reaches `read_digits` and is rejected as a digit.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // "-0x1F" arrives here as "0x1F" and leaves as "1F" in base 16, giving -31 in the end.
    if (text.size() >= 2 && text[0] == '0') {
        switch (ascii_upper(text[1])) {
            case 'X':
                base = 16;
                break;
            case 'O':
                base = 8;
                break;
            case 'B':
                base = 2;
                break;
            default:
                break;
        }
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    const auto magnitude = read_digits(text, base);
    if (!magnitude) {
        return std::nullopt;
    }
    // Decimal with a leading zero is only allowed for zero itself ("00").
    if (base == 10 && text.front() == '0' && *magnitude != 0) {
        return std::nullopt;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
        return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > kMax) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*magnitude);
}

bool is_int_like(std::string_view text) {
    return parse_auto_base_integer(text).has_value();
}

}  // namespace talo
