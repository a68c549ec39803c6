#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace talo {

inline constexpr std::int64_t MODULE_ID_MIN = 1;
inline constexpr std::int64_t MODULE_ID_MAX = 127;

// A whole number as typed into the form, with no limit on its size.
struct TypedInteger {
    bool negative = false;
    std::string digits;  // ASCII decimal digits without leading zeros; "0" for zero

    // The value, or nothing when it does not fit into 64 bits.
    std::optional<std::int64_t> value() const;
    // The value clamped to the 64-bit range.
    std::int64_t saturated() const;
    // Decimal text with a minus sign where negative: "12", "-5".
    std::string text() const;
};

// Reads a decimal integer: surrounding white space removed, an optional sign, then Unicode
// decimal digits (full-width ones among them) with single underscores allowed between digits.
// Nothing when the text is not such a number.
std::optional<TypedInteger> parse_integer(const QString& text);

// Reads a form field: throws std::invalid_argument "{label}应为 {minimum}-{maximum} 的整数"
// when the text is no integer, and the range message of the settings when it is outside.
std::int64_t read_int(std::string_view label, const QString& raw_value, std::int64_t minimum,
                      std::int64_t maximum);

// The module ID one step on from `text`: the typed number (1 when the text is no number) plus
// `delta`, clamped to MODULE_ID_MIN..MODULE_ID_MAX.
std::int64_t stepped_module_id(const QString& text, int delta);

}  // namespace talo
