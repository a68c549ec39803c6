/*
 * Appends pcapng blocks to a buffer the caller owns: a section header, interface descriptions, and
 * packets that hold CAN frames or UDP datagrams under a built IPv4 header. Section and interface
 * blocks grow field by field and get their length patched in at the end. Packet blocks work out
 * their size first, build the parts around the payload in fixed arrays and append everything in
 * order. A reader needs the section first, then the interfaces, which packets refer to by their
 * position from 0. Block fields are little-endian; the CAN identifier and the IPv4 and UDP fields
 * are big-endian.
 */
#include "bridge/pcapng_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace talo {

namespace {

using Buffer = std::vector<std::uint8_t>;

// These four bytes read the same in both directions, so a reader can recognise the block before
// kByteOrderMagic has told it the byte order.
constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 0x00000001;
constexpr std::uint32_t kEnhancedPacketBlock = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionShbUserApplication = 4;
constexpr std::uint16_t kOptionIfName = 2;
constexpr std::uint16_t kOptionIfTimestampResolution = 9;
constexpr std::uint8_t kNanoseconds = 9;
constexpr std::uint16_t kOptionEpbFlags = 2;

// SocketCAN frame header: identifier (4), payload length (1), flags (1), two reserved bytes.
constexpr std::size_t kCanHeaderBytes = 8;
constexpr std::uint8_t kCanFlagBitrateSwitch = 0x01;
constexpr std::uint8_t kCanFlagFd = 0x04;

constexpr std::size_t kIpv4HeaderBytes = 20;
constexpr std::size_t kUdpHeaderBytes = 8;
// 65535 - 20 - 8 = 65507, the largest payload whose IPv4 total length still fits in 16 bits.
constexpr std::size_t kMaxUdpPayload = 0xFFFF - kIpv4HeaderBytes - kUdpHeaderBytes;
constexpr std::uint8_t kTtl = 64;
constexpr std::uint8_t kProtocolUdp = 17;

// Enhanced packet block without its packet and options: header, interface, time, two lengths,
// and the trailing length.
constexpr std::size_t kPacketBlockBytes = 32;
constexpr std::size_t kEndOfOptionsBytes = 4;
constexpr std::size_t kFlagsOptionBytes = 8 + kEndOfOptionsBytes;  // epb_flags, then the end

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t padded(std::size_t size) {
    return (size + 3U) & ~std::size_t{3};
}

void put16(Buffer& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

void put32(Buffer& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16U));
}

void put_bytes(Buffer& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Pads the size of the whole buffer, not of the block, so a block must start at a multiple of 4.
// Each append function leaves the buffer aligned if it found it so.
void pad(Buffer& out) {
    out.resize(out.size() + padded(out.size()) - out.size(), 0);
}

// Starts a block; its length is filled in by end_block.
std::size_t begin_block(Buffer& out, std::uint32_t type) {
    const std::size_t start = out.size();
    put32(out, type);
    put32(out, 0);
    // An index, not a pointer, because the buffer may move while the block grows.
    return start;
}

void end_block(Buffer& out, std::size_t start) {
    pad(out);
    // The 4 added is the trailing length, not yet written. An interface named "can0" has 8 bytes
    // of block header, 8 of fixed fields, two options of 8 and an end of 4, so its length is 36 +
    // 4 = 40.
    const auto length = static_cast<std::uint32_t>(out.size() + 4 - start);
    put32(out, length);
    for (std::size_t i = 0; i < 4; ++i) {
        // The same value goes into the placeholder behind the type, low byte first as put32 writes
        // it.
        out[start + 4 + i] = static_cast<std::uint8_t>(length >> (8U * i));
    }
}

void put_option(Buffer& out, std::uint16_t code, std::span<const std::uint8_t> value) {
    put16(out, code);
    // The length stored is that of the value without its padding, and it must fit in 16 bits.
    put16(out, static_cast<std::uint16_t>(value.size()));
    put_bytes(out, value);
    pad(out);
}

void put_text_option(Buffer& out, std::uint16_t code, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    put_option(out, code, std::span(bytes, text.size()));
}

// Writes into a region sized beforehand: the packet blocks take this path, the section header and
// the interfaces the one above.
class Cursor {
public:
    // Nothing here checks for the end of the region; the caller must have sized it for all that is
    // written.
    explicit Cursor(std::uint8_t* at) : at_(at) {}

    void u8(std::uint8_t value) { *at_++ = value; }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value));
        u8(static_cast<std::uint8_t>(value >> 8U));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value >> 16U));
    }
    void be16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value >> 8U));
        u8(static_cast<std::uint8_t>(value));
    }
    void be32(std::uint32_t value) {
        be16(static_cast<std::uint16_t>(value >> 16U));
        be16(static_cast<std::uint16_t>(value));
    }
    void bytes(std::span<const std::uint8_t> bytes) {
        at_ = std::copy(bytes.begin(), bytes.end(), at_);
    }

private:
    std::uint8_t* at_;
};

// The ones' complement sum of big-endian 16-bit words that IPv4 uses; the checksum field itself
// must still be zero when this runs.
std::uint16_t header_checksum(std::span<const std::uint8_t> header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
        sum += static_cast<std::uint32_t>(header[i] << 8U | header[i + 1]);
    }
    // One fold can carry again, hence a loop: 0x2FFFE gives 0xFFFE + 2 = 0x10000, which gives 1.
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16U);
    }
    return static_cast<std::uint16_t>(~sum);
}

// An enhanced packet block in three parts: what comes before the payload (the block's header and
// the packet's own headers), the payload, and what follows it (padding, options, the trailing
// length). The parts around the payload are built on the stack, and the buffer receives every
// byte once.
class PacketBlock {
public:
    // `headers`: how many bytes of the packet come before the payload; `flags`: epb_flags.
    PacketBlock(std::uint32_t interface, std::chrono::nanoseconds time, std::size_t headers,
                std::span<const std::uint8_t> payload, std::optional<std::uint32_t> flags)
        : payload_(payload), head_size_(kBlockHeaderBytes + headers) {
        const std::size_t length = headers + payload.size();
        const std::size_t padding = padded(length) - length;
        // Must be set before size() is called below. A CAN frame of 5 bytes has length 8 + 5 = 13
        // and padding 3, so the tail is 3 + 12 + 4 = 19, the head 28 + 8 = 36 and the block 36 + 5
        // + 19 = 60.
        tail_size_ = padding + (flags ? kFlagsOptionBytes : kEndOfOptionsBytes) + 4;
        const auto block = static_cast<std::uint32_t>(size());
        Cursor head(head_.data());
        head.u32(kEnhancedPacketBlock);
        head.u32(block);
        head.u32(interface);
        // The count is in nanoseconds, which matches the resolution that append_pcapng_interface
        // declares. The high half is written first.
        const auto ticks = static_cast<std::uint64_t>(time.count());
        head.u32(static_cast<std::uint32_t>(ticks >> 32U));
        head.u32(static_cast<std::uint32_t>(ticks));
        head.u32(static_cast<std::uint32_t>(length));  // captured
        head.u32(static_cast<std::uint32_t>(length));  // on the wire
        // The padding bytes skipped here are already zero, since tail_ is zero-initialised.
        Cursor tail(tail_.data() + padding);
        if (flags) {
            tail.u16(kOptionEpbFlags);
            tail.u16(4);
            tail.u32(*flags);
        }
        tail.u32(kOptionEnd);  // its code and a length of 0
        tail.u32(block);
    }

    // Where the packet's own headers go.
    std::uint8_t* headers() { return head_.data() + kBlockHeaderBytes; }
    std::size_t size() const { return head_size_ + payload_.size() + tail_size_; }
    void append_to(Buffer& out) const {
        out.insert(out.end(), head_.begin(),
                   head_.begin() + static_cast<std::ptrdiff_t>(head_size_));
        out.insert(out.end(), payload_.begin(), payload_.end());
        out.insert(out.end(), tail_.begin(),
                   tail_.begin() + static_cast<std::ptrdiff_t>(tail_size_));
    }

private:
    // The trailing length belongs to the tail, so 28 of the 32 bytes come before the packet.
    static constexpr std::size_t kBlockHeaderBytes = kPacketBlockBytes - 4;

    // Only a view: the bytes must stay alive until append_to has run, and must not lie in the
    // buffer it appends to, which may reallocate.
    std::span<const std::uint8_t> payload_;
    std::size_t head_size_;
    std::size_t tail_size_;
    // Sized for the larger case, the 28 bytes of IPv4 and UDP headers; a CAN frame uses 8 of them.
    // The zero fill also supplies the reserved CAN bytes.
    std::array<std::uint8_t, kBlockHeaderBytes + kIpv4HeaderBytes + kUdpHeaderBytes> head_{};
    // The largest tail: 3 bytes of padding, the flags option with its end, and the trailing
    // length.
    std::array<std::uint8_t, 3 + kFlagsOptionBytes + 4> tail_{};
};

}  // namespace

void append_pcapng_section(std::vector<std::uint8_t>& out, std::string_view application) {
    const std::size_t start = begin_block(out, kSectionHeaderBlock);
    put32(out, kByteOrderMagic);
    put16(out, 1);  // version 1.0
    put16(out, 0);
    // With no length to patch, blocks can be appended for as long as the capture lasts without
    // coming back to this one.
    put32(out, 0xFFFFFFFF);  // section length not given
    put32(out, 0xFFFFFFFF);
    put_text_option(out, kOptionShbUserApplication, application);
    put32(out, kOptionEnd);
    end_block(out, start);
}

void append_pcapng_interface(std::vector<std::uint8_t>& out, std::uint16_t link_type,
                             std::string_view name) {
    const std::size_t start = begin_block(out, kInterfaceDescriptionBlock);
    // Must suit the packets later written for this interface: SocketCAN frames from
    // append_pcapng_can_frame, or bare IPv4 without an Ethernet header from
    // append_pcapng_datagram.
    put16(out, link_type);
    put16(out, 0);  // reserved
    put32(out, 0);  // no snapshot length limit
    put_text_option(out, kOptionIfName, name);
    // The value is a negative power of ten, here 10^-9 seconds. Without this option readers assume
    // microseconds, and the times would come out 1000 times too large.
    put_option(out, kOptionIfTimestampResolution, std::array{kNanoseconds});
    put32(out, kOptionEnd);
    end_block(out, start);
}

void append_pcapng_can_frame(std::vector<std::uint8_t>& out, std::uint32_t interface,
                             std::chrono::nanoseconds time, PcapngDirection direction,
                             const CanFdFrame& frame) {
    const auto& data = frame.data();
    std::uint8_t flags = 0;
    // A classic frame keeps flags at 0; the bit-rate switch is looked at only for an FD frame.
    if (frame.is_fd()) {
        flags |= kCanFlagFd;
        if (frame.bitrate_switch()) {
            flags |= kCanFlagBitrateSwitch;
        }
    }

    // The enumerator's number goes into epb_flags as it is, so the values of PcapngDirection are
    // part of the file format.
    PacketBlock block(interface, time, kCanHeaderBytes, data,
                      static_cast<std::uint32_t>(direction));
    Cursor header(block.headers());
    header.be32(frame.arbitration_id());
    header.u8(static_cast<std::uint8_t>(data.size()));
    header.u8(flags);  // two reserved bytes follow

    block.append_to(out);
}

void append_pcapng_datagram(std::vector<std::uint8_t>& out, std::uint32_t interface,
                            std::chrono::nanoseconds time, const PcapngUdpEnds& ends,
                            std::span<const std::uint8_t> payload) {
    // A longer payload is cut here, so that neither 16-bit length below can wrap.
    const auto bytes = payload.first(std::min(payload.size(), kMaxUdpPayload));
    // For 100 payload bytes the UDP length is 108 and the IPv4 total 128.
    const std::size_t udp_length = kUdpHeaderBytes + bytes.size();
    const std::size_t packet = kIpv4HeaderBytes + udp_length;

    PacketBlock block(interface, time, kIpv4HeaderBytes + kUdpHeaderBytes, bytes, std::nullopt);
    std::uint8_t* const ip = block.headers();
    // One cursor runs through both headers: the 20 bytes of IPv4, then the 8 of UDP right behind
    // them.
    Cursor header(ip);
    header.u8(0x45);  // version 4, five words of header
    header.u8(0);     // type of service
    header.be16(static_cast<std::uint16_t>(packet));
    header.be16(ends.identification);
    header.be16(0);  // not fragmented
    header.u8(kTtl);
    header.u8(kProtocolUdp);
    header.be16(0);  // the header checksum, written below
    header.bytes(ends.source);
    header.bytes(ends.target);
    header.be16(ends.source_port);
    header.be16(ends.target_port);
    header.be16(static_cast<std::uint16_t>(udp_length));
    header.be16(0);  // UDP checksum not computed
    // Comes after every IPv4 field is in place and while bytes 10 and 11 are still zero; a field
    // changed later would make the checksum wrong.
    Cursor(ip + 10).be16(header_checksum(std::span<const std::uint8_t>(ip, kIpv4HeaderBytes)));

    block.append_to(out);
}

}  // namespace talo
