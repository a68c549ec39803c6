// The window's integer reading of a form field: any text as typed (UTF-8 here), read for the
// three fields the window has and for arbitrary bounds. Accepted values lie within the bounds;
// refusals carry the field's messages; plain ASCII text reads as a reading written out here says.

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "gui/form_input.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;

// Both bounds are inclusive. The label opens each message about the field.
struct Field {
    std::string_view label;
    std::int64_t low;
    std::int64_t high;
};

constexpr Field kFields[] = {
    {"模组 ID", 1, 127}, {"桥接转发端口", 1, 65535}, {"Vantorel 接收端口", 1, 65535}};

// The range '\t' to '\r' holds tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ASCII text only: white space around, a sign, decimal digits with single underscores between
// them. Absent when the text is no such number or its value does not fit into 64 bits.
std::optional<std::int64_t> read_ascii(std::string_view text, bool& is_number) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    // At most one sign is taken and nothing may separate it from the digits: "+-5" and "- 5" both
    // fail at the digit test in the loop.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    is_number = false;
    // True only directly after a digit. A leading or doubled underscore thus falls through to the
    // digit test and is refused, while a trailing one, a lone sign or empty text leaves this false
    // at the end.
    bool after_digit = false;
    __int128 value = 0;
    for (const char c : text) {
        if (c == '_' && after_digit) {
            after_digit = false;
            continue;
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        after_digit = true;
        // Stops the value growing once it exceeds the unsigned 64-bit maximum, so a long run of
        // digits cannot overflow __int128. The value is by then too large for the final range
        // test, and the remaining characters are still checked for form.
        if (value <= std::numeric_limits<std::uint64_t>::max()) {
            value = value * 10 + (c - '0');
        }
    }
    if (!after_digit) {
        return std::nullopt;
    }
    is_number = true;
    // Negated while still 128 bits wide, because the magnitude of "-9223372036854775808" does not
    // fit into a signed 64-bit integer though the number itself does.
    if (negative) {
        value = -value;
    }
    if (value < std::numeric_limits<std::int64_t>::min() ||
        value > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::string prefix(const Field& field) {
    return std::string(field.label) + "应为 " + std::to_string(field.low) + "-" +
           std::to_string(field.high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span(data, size));
    const std::uint8_t choice = input.byte();
    Field field = kFields[choice % 3U];
    // A quarter of the choices replace the bounds but keep the label. The low bound may then
    // exceed the high one, and in that case no value at all may be accepted.
    if (choice >= 192) {
        field.low = static_cast<std::int64_t>(input.number(8));
        field.high = static_cast<std::int64_t>(input.number(8));
    }
    const auto rest = input.rest();
    const std::string bytes(rest.begin(), rest.end());
    // The length is passed explicitly, so NULs stay part of the text. Malformed UTF-8 does not
    // fail; the decoder substitutes replacement characters.
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    // Stays absent when read_int refuses, which the checks below rely on.
    std::optional<std::int64_t> accepted;
    try {
        accepted = talo::read_int(field.label, text, field.low, field.high);
        require(*accepted >= field.low && *accepted <= field.high, "accepted value out of range");
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        // The first form is for text that is no integer, the second for one out of range. Only the
        // start of the second is compared, since the reported value follows it.
        require(message == prefix(field) + " 的整数" ||
                    message.starts_with(prefix(field) + "，当前为 "),
                "refused with a message the field does not have");
    }

    if (const auto number = talo::parse_integer(text)) {
        require(!number->digits.empty() &&
                    number->digits.find_first_not_of("0123456789") == std::string::npos,
                "digits not plain decimal");
        require(number->digits == "0" || number->digits.front() != '0', "leading zero kept");
        require(number->digits != "0" || !number->negative, "negative zero");
        // Digits are kept as text, so a number too large for value() still passes the form checks
        // above and is skipped here.
        if (const auto value = number->value()) {
            require(std::to_string(*value) == number->text(), "value and text disagree");
        }
    } else {
        require(!accepted, "a value accepted from text that is no number");
    }

    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII.
    const bool ascii = bytes.find_first_of('\0') == std::string::npos &&
                       std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        bool is_number = false;
        const auto expected = read_ascii(bytes, is_number);
        require(is_number == talo::parse_integer(text).has_value(),
                "ASCII text read as a number differently");
        const bool in_range = expected && *expected >= field.low && *expected <= field.high;
        // For the module ID field "1_0" must be accepted as 10, while "1_000" is a number but out
        // of range, so nothing may be accepted.
        require(in_range ? accepted == expected : !accepted, "ASCII text read to another value");
    }

    // Stepping must give a usable module ID from any text, including text that is no number or
    // lies far out of range.
    for (const int delta : {-1, 1}) {
        const auto stepped = talo::stepped_module_id(text, delta);
        require(stepped >= talo::MODULE_ID_MIN && stepped <= talo::MODULE_ID_MAX,
                "stepped module ID out of range");
    }
    return 0;
}
