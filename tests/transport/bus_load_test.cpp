#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "transport/bus_load.hpp"

namespace talo {
namespace {

struct BitsCase {
    std::uint32_t identifier;
    std::vector<std::uint8_t> payload;
    bool is_fd;
    bool bitrate_switch;
    FrameBits bits;
};

std::vector<std::uint8_t> repeated(std::uint8_t value, std::size_t count) {
    return std::vector<std::uint8_t>(count, value);
}

// Counted bit by bit from the frames' fields, apart from the code under test.
TEST(FrameBits, FieldsAndStuffBits) {
    const BitsCase cases[] = {
        // 512 zero bits: a stuff bit after every five.
        {0x791, repeated(0x00, 64), true, true, {30, 651}},
        // Alternating bits never need one; the CRC grows above 16 bytes.
        {0x791, repeated(0x55, 64), true, true, {30, 549}},
        {0x790, {0xAB, 0x81, 0x01, 0xFB}, true, true, {31, 67}},
        {0x790, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true, true, {31, 139}},
        {0x000, {}, true, true, {32, 33}},
        // Without the switch, the data phase runs at the nominal rate.
        {0x791, repeated(0x00, 64), true, false, {681, 0}},
        // Classic frames.
        {0x790, {0xAB, 0x81, 0x01, 0xFB}, false, false, {83, 0}},
        {0x7FF, repeated(0xFF, 8), false, false, {125, 0}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(frame_bits(each.identifier, each.payload, each.is_fd, each.bitrate_switch),
                  each.bits)
            << std::hex << each.identifier << " with " << std::dec << each.payload.size()
            << " bytes";
    }
}

TEST(FrameTimer, SecondsAtBothRates) {
    const FrameTimer timer(1'000'000, 5'000'000);
    // 30 bits at 1 Mbit/s and 549 at 5 Mbit/s.
    EXPECT_NEAR(timer.seconds(CanFdFrame(0x791, Bytes(64, 0x55))), 30e-6 + 549 / 5e6, 1e-12);
    EXPECT_NEAR(timer.seconds(CanFdFrame(0x791, Bytes(64, 0x55), true, false)), 579e-6, 1e-12);
    // A rate of 0 or less is taken as 1 Mbit/s rather than dividing by it.
    EXPECT_NEAR(FrameTimer(0, -1).seconds(CanFdFrame(0x791, Bytes(64, 0x55))), 579e-6, 1e-12);
}

}  // namespace
}  // namespace talo
