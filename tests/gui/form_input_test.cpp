// Reading the numbers typed into the form: the integers it takes, and the messages of a field
// read against its range.
#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "gui/form_input.hpp"

namespace talo {
namespace {

// Runs tables of typed texts through parse_integer() and read_int(). The first gives a number of
// any length, kept as plain digits, or nothing; value() then narrows it to 64 bits. The second
// adds a field name and a range, and throws std::invalid_argument with the message for the user.
// Its range message quotes the number in the plain form that the first table checks.
struct ParseCase {
    QString text;
    std::optional<std::string> number;  // TypedInteger::text(), or nothing when refused
};

TEST(ParseInteger, AcceptsSignsUnderscoresAndUnicodeDigits) {
    const ParseCase cases[] = {
        {"12", "12"},
        {" 12 ", "12"},
        {"\t\u3000 42\n", "42"},  // ideographic space too
        {"+7", "7"},
        {"-5", "-5"},
        {"-0", "0"},
        {"007", "7"},
        {"1_000", "1000"},
        {"1_2_3", "123"},
        {"\uFF11\uFF12", "12"},                   // full-width
        {"\u0663\u0660", "30"},                   // Arabic-Indic
        {QString::fromUcs4(U"\U0001D7D3"), "5"},  // outside the basic plane
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
        {"+-1", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"\u00B2", std::nullopt},  // superscript two is a digit, but no decimal one
    };
    for (const auto& [text, expected] : cases) {
        const auto number = parse_integer(text);
        // ASSERT, because the lines below read both optionals once number is set.
        ASSERT_EQ(number.has_value(), expected.has_value()) << text.toStdString();
        if (number) {
            EXPECT_EQ(number->text(), *expected) << text.toStdString();
        }
    }
}

TEST(ParseInteger, ValueFitsSixtyFourBitsOrIsAbsent) {
    EXPECT_EQ(parse_integer("9223372036854775807")->value(), INT64_MAX);
    EXPECT_EQ(parse_integer("-9223372036854775808")->value(), INT64_MIN);
    // One past the largest value still parses; only value() is empty. saturated() gives the
    // nearest end of the range instead.
    EXPECT_EQ(parse_integer("9223372036854775808")->value(), std::nullopt);
    EXPECT_EQ(parse_integer("-9223372036854775809")->saturated(), INT64_MIN);
}

struct ReadCase {
    QString text;
    std::variant<std::int64_t, std::string> result;  // the value or the message
};

TEST(ReadInt, RefusesTextThenRange) {
    // A number out of range is quoted in plain digits: the full-width zero as 0, and the one with
    // underscores with all its twenty digits, although it does not fit 64 bits. Text that is no
    // integer gets the other message, which quotes nothing.
    const ReadCase cases[] = {
        {" 12 ", 12},
        {"1", 1},
        {"127", 127},
        {"０", "模组 ID应为 1-127，当前为 0"},
        {"128", "模组 ID应为 1-127，当前为 128"},
        {"-3", "模组 ID应为 1-127，当前为 -3"},
        {"99_999_999_999_999_999_999", "模组 ID应为 1-127，当前为 99999999999999999999"},
        {"abc", "模组 ID应为 1-127 的整数"},
        {"", "模组 ID应为 1-127 的整数"},
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text.toStdString());
        // A number in the case means the text is accepted; a string is the message expected with
        // the refusal.
        if (const auto* value = std::get_if<std::int64_t>(&result)) {
            EXPECT_EQ(read_int("模组 ID", text, 1, 127), *value);
            continue;
        }
        try {
            read_int("模组 ID", text, 1, 127);
            // Reached only when read_int() returns. An exception of another type passes the catch
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), std::get<std::string>(result));
        }
    }
}

}  // namespace
}  // namespace talo
