/*
 * Pins how raw values from a device become text: version words, fixed-size character fields and
 * status codes.
 */
#include "adapters/zcan_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talo::zcan {
namespace {

// The high byte is the major number and the low byte the minor, both in decimal: 0x0264 is 2 and
// 0x64, or 100, giving V2.100.
TEST(TextForms, VersionHasTwoMinorDigitsAtLeast) {
    EXPECT_EQ(version(0x0102), "V1.02");
    EXPECT_EQ(version(0x0105), "V1.05");
    EXPECT_EQ(version(0x010A), "V1.10");
    EXPECT_EQ(version(0x0264), "V2.100");
    EXPECT_EQ(version(0x0000), "V0.00");
}

TEST(TextForms, CStringStopsAtNulAndKeepsAsciiOnly) {
    const std::vector<std::uint8_t> with_nul = {'S', 'I', 'M', 0, 'x', 'y'};
    EXPECT_EQ(decode_c_string(with_nul), "SIM");
    const std::vector<std::uint8_t> without_nul = {'A', 0xC3, 0xA9, 'B', 0x7F};
    EXPECT_EQ(decode_c_string(without_nul), "AB\x7F");
    EXPECT_EQ(decode_c_string({}), "");
}

// Code 4 has a name for ZLG only. A code without a name is shown as an unsigned decimal, so
// 0xFFFFFFFF does not become -1.
TEST(TextForms, StatusNamesFollowTheVendor) {
    EXPECT_EQ(status_name(kZlg, 0), "STATUS_ERR");
    EXPECT_EQ(status_name(kChuangxin, 1), "STATUS_OK");
    EXPECT_EQ(status_name(kZlg, 2), "STATUS_ONLINE");
    EXPECT_EQ(status_name(kChuangxin, 3), "STATUS_OFFLINE");
    EXPECT_EQ(status_name(kZlg, 4), "STATUS_UNSUPPORTED");
    EXPECT_EQ(status_name(kChuangxin, 4), "status=4");
    EXPECT_EQ(status_name(kZlg, 0xFFFFFFFF), "status=4294967295");
}

}  // namespace
}  // namespace talo::zcan
