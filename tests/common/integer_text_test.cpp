/*
 * Runs one table of texts through the integer parser and its yes-or-no companion; an empty value
 * means the text is refused.
 */
#include "common/integer_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace talo {
namespace {

TEST(AutoBaseInteger, ReadsDecimalAndPrefixedFormsOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // An underscore must stand between two digits, and a leading zero is accepted only if the
    // number is zero. Hex 8000000000000000 overflows as a positive number but fits with a minus
    // sign.
    const Case cases[] = {
        {"10", 10},
        {"0x29", 41},
        {"0X1f", 31},
        {"-3", -3},
        {"+5", 5},
        {"1_0", 10},
        {" 7\t", 7},
        {"00", 0},
        {"0_0", 0},
        {"0o17", 15},
        {"0B101", 5},
        {"0x7fffffffffffffff", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN},
        {"08", {}},
        {"0x", {}},
        {"1.5", {}},
        {"", {}},
        {"  ", {}},
        {"1__0", {}},
        {"_1", {}},
        {"1_", {}},
        {"0x_1", {}},
        {"0b2", {}},
        {"- 1", {}},
        {"ch1", {}},
        {"0x8000000000000000", {}},
        {"1e3", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_auto_base_integer(c.text), c.value) << '"' << c.text << '"';
        // Both functions must agree on each text.
        EXPECT_EQ(is_int_like(c.text), c.value.has_value()) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace talo
