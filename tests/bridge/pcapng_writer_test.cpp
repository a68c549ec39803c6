#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bridge/pcapng_writer.hpp"

namespace talo {
namespace {

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8U | bytes.at(at + 2) << 16U |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24U;
}

std::uint32_t be16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) << 8U | bytes.at(at + 1));
}

// Every byte of one block whose packet (8 + 3 bytes) needs padding: the padding is zero, the
// time's high word comes first, and the options follow the padded packet.
TEST(PcapngWriterTest, CanFrameBlockIsPaddedWithZerosBeforeItsOptions) {
    Bytes out{0xEE};  // appended after what is there
    append_pcapng_can_frame(out, 1, std::chrono::nanoseconds(0x0000'0001'0000'0002),
                            PcapngDirection::outbound,
                            CanFdFrame(0x123, {0xAA, 0xBB, 0xCC}, false, false));
    const Bytes expected = {
        0xEE,                                            //
        0x06, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00,  // enhanced packet block, 56 bytes
        0x01, 0x00, 0x00, 0x00,                          // interface
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // time, high word then low
        0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00,  // captured and original length
        0x00, 0x00, 0x01, 0x23, 0x03, 0x00, 0x00, 0x00,  // SocketCAN header, classic frame
        0xAA, 0xBB, 0xCC, 0x00,                          // payload and padding
        0x02, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00,  // epb_flags: outbound
        0x00, 0x00, 0x00, 0x00,                          // end of options
        0x38, 0x00, 0x00, 0x00,                          // trailing length
    };
    EXPECT_EQ(out, expected);
}

// No IPv4 packet is longer than 65535 bytes: a larger payload is cut, and every length of the
// block and of the headers agrees with what was kept.
TEST(PcapngWriterTest, DatagramBeyondTheIpv4LimitIsCutToFit) {
    struct SizeCase {
        std::size_t payload;
        std::size_t kept;
    };
    const SizeCase cases[] = {
        {65'506, 65'506}, {65'507, 65'507}, {65'508, 65'507}, {70'000, 65'507}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        Bytes out;
        append_pcapng_datagram(out, 0, std::chrono::nanoseconds(0),
                               PcapngUdpEnds{.source = {127, 0, 0, 1},
                                             .source_port = 1,
                                             .target = {127, 0, 0, 1},
                                             .target_port = 2},
                               Bytes(c.payload, 0x5A));
        const std::size_t packet = 28 + c.kept;
        const std::size_t block = 28 + ((packet + 3) & ~std::size_t{3}) + 4 + 4;
        ASSERT_EQ(out.size(), block);
        EXPECT_EQ(le32(out, 4), block);
        EXPECT_EQ(le32(out, block - 4), block);
        EXPECT_EQ(le32(out, 20), packet);            // captured
        EXPECT_EQ(le32(out, 24), packet);            // original
        EXPECT_EQ(be16(out, 28 + 2), packet);        // IPv4 total length
        EXPECT_EQ(be16(out, 28 + 24), packet - 20);  // UDP length
        EXPECT_EQ(out[28 + packet - 1], 0x5A);
    }
}

}  // namespace
}  // namespace talo
