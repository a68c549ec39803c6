/*
 * Parses a pcapng capture into interfaces and packets, and decodes two kinds of packet payload, so
 * that tests can check what was written. read_pcapng() loads the whole file and walks it block by
 * block, checking a block's framing before it looks at the contents. Packets refer to interfaces
 * by index, so the description has to come earlier in the file. The two decoders are separate
 * steps that a caller applies to a packet's data according to the link type of its interface.
 */
#include "support/pcapng_reader.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talo::testing {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;

// The low byte comes first, so 4D 3C gives 0x3C4D. at() checks each index against the buffer.
std::uint32_t le16(const Bytes& bytes, std::size_t at) {
    return bytes.at(at) | (bytes.at(at + 1) << 8U);
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return le16(bytes, at) | (le16(bytes, at + 2) << 16U);
}

// Network byte order, used inside packets, while the file's own fields are little-endian: 07 91
// gives 0x0791.
std::uint32_t be16(const Bytes& bytes, std::size_t at) {
    return (bytes.at(at) << 8U) | bytes.at(at + 1);
}

// Does not return, and callers rely on that: the code after a failed check assumes the check held.
void fail(const std::string& what, std::size_t offset) {
    throw std::runtime_error(what + " at offset " + std::to_string(offset));
}

// Calls `each(code, value)` for the options from `at` to `end`.
template <typename Each>
void read_options(const Bytes& file, std::size_t at, std::size_t end, Each each) {
    // Stops at code 0 or when fewer than 4 bytes are left, so a list without an end marker is
    // accepted.
    while (at + 4 <= end) {
        const auto code = static_cast<std::uint16_t>(le16(file, at));
        const std::size_t length = le16(file, at + 2);
        if (code == 0) {
            return;
        }
        // Must come before the slice below, whose iterators are not range-checked.
        if (at + 4 + length > end) {
            fail("option runs past its block", at);
        }
        each(code, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)));
        // Values are padded to 4 bytes, and the length leaves the padding out: a length of 5
        // advances by 4 + 8 = 12, and so does a length of 8.
        at += 4 + ((length + 3) & ~std::size_t{3});
    }
}

std::string dotted(const Bytes& bytes, std::size_t at) {
    return std::to_string(bytes.at(at)) + "." + std::to_string(bytes.at(at + 1)) + "." +
           std::to_string(bytes.at(at + 2)) + "." + std::to_string(bytes.at(at + 3));
}

}  // namespace

PcapngFile read_pcapng(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const Bytes file{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    PcapngFile result;
    std::size_t at = 0;
    while (at < file.size()) {
        // The smallest block has 12 bytes: type, length and the length repeated at the end.
        if (at + 12 > file.size()) {
            fail("file ends inside a block header", at);
        }
        const std::uint32_t type = le32(file, at);
        const std::size_t length = le32(file, at + 4);
        // A length of 0 would also keep the loop on the same block for ever.
        if (length < 12 || length % 4 != 0) {
            fail("bad block length " + std::to_string(length), at);
        }
        if (at + length > file.size()) {
            fail("file ends inside a block", at);
        }
        if (le32(file, at + length - 4) != length) {
            fail("trailing block length differs", at);
        }
        const std::size_t body = at + 8;
        const std::size_t end = at + length - 4;
        if (at == 0) {
            // The block type reads the same in either byte order, so the magic number decides: a
            // big-endian file would give 0x4D3C2B1A here.
            if (type != kSectionHeader || le32(file, body) != 0x1A2B3C4D) {
                fail("no little-endian section header first", at);
            }
        } else if (type == kInterfaceDescription) {
            PcapngInterface interface { .link_type = static_cast<std::uint16_t>(le16(file, body)) };
            // The options follow 8 fixed bytes. Code 2 is the name and code 9 the time resolution;
            // other codes are passed over.
            read_options(file, body + 8, end, [&](std::uint16_t code, const Bytes& value) {
                if (code == 2) {
                    interface.name.assign(value.begin(), value.end());
                } else if (code == 9 && value.size() == 1) {
                    interface.time_resolution = value[0];
                }
            });
            result.interfaces.push_back(interface);
        } else if (type == kEnhancedPacket) {
            PcapngPacket packet{.interface = le32(file, body)};
            // Indexes count the descriptions read so far, so with two interfaces only 0 and 1
            // pass.
            if (packet.interface >= result.interfaces.size()) {
                fail("packet on an undescribed interface", at);
            }
            // The high word is stored first, so words 1 and 2 give 0x100000002.
            packet.time = (std::uint64_t{le32(file, body + 4)} << 32U) | le32(file, body + 8);
            const std::size_t captured = le32(file, body + 12);
            // A packet cut short when captured is rejected, so data holds the full packet.
            if (le32(file, body + 16) != captured) {
                fail("captured and original lengths differ", at);
            }
            const std::size_t data = body + 20;
            // Packet data is padded to 4 bytes: after 9 captured bytes the options start at data +
            // 12.
            const std::size_t options = data + ((captured + 3) & ~std::size_t{3});
            if (options > end) {
                fail("packet runs past its block", at);
            }
            packet.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                               file.begin() + static_cast<std::ptrdiff_t>(data + captured));
            read_options(file, options, end, [&](std::uint16_t code, const Bytes& value) {
                if (code == 2 && value.size() == 4) {
                    packet.flags = le32(value, 0);
                }
            });
            result.packets.push_back(std::move(packet));
        } else if (type == kSectionHeader) {
            // A new section would start interface numbering again, which the single list can't
            // express.
            fail("a second section", at);
        }
        // Block types not handled above are skipped by their length.
        at += length;
    }
    return result;
}

SocketCanPacket decode_socketcan(const Bytes& packet) {
    // The header takes 8 bytes and byte 4 holds the payload length, so 9 data bytes need a packet
    // of exactly 17.
    if (packet.size() < 8 || packet.size() != 8U + packet[4]) {
        throw std::runtime_error("SocketCAN packet of " + std::to_string(packet.size()) + " bytes");
    }
    return {.id = (be16(packet, 0) << 16U) | be16(packet, 2),
            .flags = packet[5],
            .data = Bytes(packet.begin() + 8, packet.end())};
}

Ipv4UdpPacket decode_ipv4_udp(const Bytes& packet) {
    // 0x45 means version 4 with a 20-byte header, which fixes the offsets used below: UDP starts
    // at 20 and its payload at 28. Protocol 17 is UDP. Both length fields must agree with the
    // packet's size.
    if (packet.size() < 28 || packet[0] != 0x45 || packet[9] != 17 ||
        be16(packet, 2) != packet.size() || be16(packet, 24) != packet.size() - 20) {
        throw std::runtime_error("no IPv4 packet with UDP in it");
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) {
        sum += be16(packet, i);
    }
    // Carries are folded back in, so 0x2FFFD becomes 0xFFFD + 2 = 0xFFFF. The sum includes the
    // checksum field itself, so an intact header gives 0xFFFF. A mismatch is reported in the
    // result and does not throw.
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16U);
    }
    return {.source = dotted(packet, 12),
            .target = dotted(packet, 16),
            .source_port = static_cast<int>(be16(packet, 20)),
            .target_port = static_cast<int>(be16(packet, 22)),
            .header_checksum_ok = sum == 0xFFFF,
            .payload = Bytes(packet.begin() + 28, packet.end())};
}

}  // namespace talo::testing
