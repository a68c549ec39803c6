#include "gui/form_input.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <QChar>
#include <QList>

#include "frontend/settings.hpp"

namespace talo {

namespace {

// 19 digits may still fit into 64 bits; from 20 on none does.
constexpr std::size_t kMaxDigitsOf64Bits = 19;

std::string integer_message(std::string_view label, std::int64_t minimum, std::int64_t maximum) {
    return std::string(label) + "应为 " + std::to_string(minimum) + "-" + std::to_string(maximum) +
           " 的整数";
}

// The range message of the settings, for a number too large for validate_range to take.
std::string range_message(std::string_view label, std::int64_t minimum, std::int64_t maximum,
                          const std::string& value_text) {
    return std::string(label) + "应为 " + std::to_string(minimum) + "-" + std::to_string(maximum) +
           "，当前为 " + value_text;
}

}  // namespace

std::optional<std::int64_t> TypedInteger::value() const {
    if (digits.size() > kMaxDigitsOf64Bits) {
        return std::nullopt;
    }
    // Accumulated as a negative number so that the lowest 64-bit value fits too.
    std::int64_t negated = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (const char digit : digits) {
        const int d = digit - '0';
        if (negated < (lowest + d) / 10) {
            return std::nullopt;
        }
        negated = negated * 10 - d;
    }
    if (negative) {
        return negated;
    }
    if (negated == lowest) {
        return std::nullopt;
    }
    return -negated;
}

std::int64_t TypedInteger::saturated() const {
    if (const auto exact = value()) {
        return *exact;
    }
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
}

std::string TypedInteger::text() const {
    return (negative ? "-" : "") + digits;
}

std::optional<TypedInteger> parse_integer(const QString& text) {
    const QList<uint> points = text.trimmed().toUcs4();
    auto at = points.begin();
    TypedInteger number;
    if (at != points.end() && (*at == U'+' || *at == U'-')) {
        number.negative = *at == U'-';
        ++at;
    }
    bool after_digit = false;
    for (; at != points.end(); ++at) {
        if (*at == U'_') {
            // only between two digits, and only one at a time
            if (!after_digit) {
                return std::nullopt;
            }
            after_digit = false;
            continue;
        }
        const auto point = static_cast<char32_t>(*at);
        if (!QChar::isDigit(point)) {
            return std::nullopt;
        }
        const int digit = QChar::digitValue(point);
        if (digit != 0 || !number.digits.empty()) {
            number.digits.push_back(static_cast<char>('0' + digit));
        }
        after_digit = true;
    }
    if (!after_digit) {  // no digit at all, or a trailing underscore
        return std::nullopt;
    }
    if (number.digits.empty()) {
        number = TypedInteger{.negative = false, .digits = "0"};
    }
    return number;
}

std::int64_t read_int(std::string_view label, const QString& raw_value, std::int64_t minimum,
                      std::int64_t maximum) {
    const auto number = parse_integer(raw_value);
    if (!number) {
        throw std::invalid_argument(integer_message(label, minimum, maximum));
    }
    const auto value = number->value();
    if (!value) {
        throw std::invalid_argument(range_message(label, minimum, maximum, number->text()));
    }
    detail::validate_range(label, *value, minimum, maximum);
    return *value;
}

std::int64_t stepped_module_id(const QString& text, int delta) {
    const auto number = parse_integer(text);
    // Clamped first so that the sum cannot overflow; any number beyond the range stays beyond.
    const std::int64_t current =
        number ? std::clamp<std::int64_t>(number->saturated(), -1'000'000, 1'000'000) : 1;
    return std::clamp<std::int64_t>(current + delta, MODULE_ID_MIN, MODULE_ID_MAX);
}

}  // namespace talo
