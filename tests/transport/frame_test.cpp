#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "transport/can_frame.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"
#include "transport/payload_lengths.hpp"

namespace talo {
namespace {

// Turns the constructor's outcome into text, so that one table can hold accepted and rejected
// cases. Exceptions of other types pass through and fail the test.
std::string invalid_message(std::int64_t id, std::size_t length) {
    try {
        CanFdFrame(id, Bytes(length, 0));
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "accepted";
}

TEST(CanFdFrame, ValidatesIdentifierBeforeLength) {
    struct Case {
        std::int64_t id;
        std::size_t length;
        std::string outcome;
    };
    // 0x7FF is the largest 11-bit identifier and 64 the longest payload. The last case breaks both
    // limits and expects the identifier's message, which fixes the order of the checks. For -1 the
    // sign stands before the prefix.
    const Case cases[] = {
        {0, 0, "accepted"},
        {0x7FF, 64, "accepted"},
        {0x791, 9, "accepted"},
        {0x800, 0, "标准 CAN ID 超出范围: 0x800"},
        {-1, 0, "标准 CAN ID 超出范围: -0x1"},
        {0x790, 65, "CANFD 负载长度必须小于等于 64 字节"},
        {0x800, 65, "标准 CAN ID 超出范围: 0x800"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invalid_message(c.id, c.length), c.outcome) << c.id << "/" << c.length;
    }
}

TEST(CanFdFrame, KeepsPayloadAndDefaults) {
    const CanFdFrame frame(0x790, Bytes(9, 0x55));
    EXPECT_EQ(frame.data().size(), 9U);
    EXPECT_TRUE(frame.is_fd());
    EXPECT_TRUE(frame.bitrate_switch());
    EXPECT_FALSE(frame.timestamp().has_value());
}

TEST(CanFilter, DefaultMaskMatchesOneIdentifier) {
    const CanFilter filter{.can_id = 0x790};
    EXPECT_EQ(filter.can_mask, 0x7FF);
    EXPECT_FALSE(filter.extended);
    EXPECT_TRUE(filter.matches(0x790));
    EXPECT_FALSE(filter.matches(0x791));
    // Only bits set in the mask are compared: 0x791 & 0x700 is 0x700, so the identifier matches.
    EXPECT_TRUE((CanFilter{.can_id = 0x700, .can_mask = 0x700}).matches(0x791));
}

TEST(Errors, KindsFollowTheirDerivation) {
    EXPECT_THROW(throw AdapterOpenError("x"), TransportError);
    EXPECT_THROW(throw TransportError("x"), CanFdToolError);
    bool caught_as_open_error = false;
    try {
        throw TransportError("x");
    } catch (const AdapterOpenError&) {
        caught_as_open_error = true;
    } catch (const TransportError&) {
    }
    EXPECT_FALSE(caught_as_open_error);
    // Starts true and is cleared only in the second handler, which is reached only if the first
    // does not match.
    bool value_error_is_tool_error = true;
    try {
        throw std::invalid_argument("x");
    } catch (const CanFdToolError&) {
    } catch (const std::invalid_argument&) {
        value_error_is_tool_error = false;
    }
    EXPECT_FALSE(value_error_is_tool_error);
}

TEST(HexText, FormsUsedInMessages) {
    // The width is a minimum: 5 is padded to three digits, while 0x1ABCD keeps all five.
    EXPECT_EQ(hex_upper(0x791, 3), "791");
    EXPECT_EQ(hex_upper(0x5, 3), "005");
    EXPECT_EQ(hex_upper(0x1ABCD, 3), "1ABCD");
    EXPECT_EQ(hex_bytes(Bytes{0xAB, 0x01, 0x01, 0xFB}), "AB 01 01 FB");
    EXPECT_EQ(hex_bytes(Bytes{}), "");
    EXPECT_EQ(hex_lower_signed(0), "0x0");
}

TEST(PayloadLengths, CodesAndLengthsBothWays) {
    const std::size_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (std::uint8_t code = 0; code < 16; ++code) {
        EXPECT_EQ(dlc_to_length(code), lengths[code]);
        EXPECT_EQ(length_to_dlc(lengths[code]), code);
    }
    // Lengths between go with the next larger code.
    const std::pair<std::size_t, std::uint8_t> between[] = {{9, 9},   {13, 10}, {21, 12},
                                                            {33, 14}, {49, 15}, {63, 15}};
    for (const auto& [length, code] : between) {
        EXPECT_EQ(length_to_dlc(length), code) << length;
    }
    EXPECT_THROW(length_to_dlc(65), std::invalid_argument);
}

}  // namespace
}  // namespace talo
