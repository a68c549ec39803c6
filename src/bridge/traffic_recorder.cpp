#include "bridge/traffic_recorder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>

#include "platform/process_info.hpp"

namespace talo {

namespace {

using Buffer = std::vector<std::uint8_t>;
using Address = std::array<std::uint8_t, 4>;

constexpr auto kWriteInterval = std::chrono::milliseconds(100);
// The writer is woken early once this much waits.
constexpr std::size_t kBatchBytes = 256U << 10U;

// ---- pcapng ------------------------------------------------------------------------------------
// Every block is written little-endian and says so in its section header; packet contents keep
// their own byte order (network order for the SocketCAN identifier and the IP and UDP headers).

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 0x00000001;
constexpr std::uint32_t kEnhancedPacketBlock = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kLinkTypeSocketCan = 227;
constexpr std::uint16_t kLinkTypeIpv4 = 228;

constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionShbUserApplication = 4;
constexpr std::uint16_t kOptionIfName = 2;
constexpr std::uint16_t kOptionIfTimestampResolution = 9;
constexpr std::uint8_t kNanoseconds = 9;
constexpr std::uint16_t kOptionEpbFlags = 2;
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;

// SocketCAN frame header: identifier (4), payload length (1), flags (1), two reserved bytes.
constexpr std::size_t kCanHeaderBytes = 8;
constexpr std::uint8_t kCanFlagBitrateSwitch = 0x01;
constexpr std::uint8_t kCanFlagFd = 0x04;

constexpr std::size_t kIpv4HeaderBytes = 20;
constexpr std::size_t kUdpHeaderBytes = 8;
constexpr std::size_t kMaxUdpPayload = 0xFFFF - kIpv4HeaderBytes - kUdpHeaderBytes;
constexpr std::uint8_t kTtl = 64;
constexpr std::uint8_t kProtocolUdp = 17;

// Enhanced packet block without its packet and options: header, interface, time, two lengths,
// and the trailing length.
constexpr std::size_t kPacketBlockBytes = 32;
constexpr std::size_t kEndOfOptionsBytes = 4;
constexpr std::size_t kFlagsOptionBytes = 8 + kEndOfOptionsBytes;  // epb_flags, then the end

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

void pad(Buffer& out) {
    out.resize(out.size() + padded(out.size()) - out.size(), 0);
}

// Starts a block; its length is filled in by end_block.
std::size_t begin_block(Buffer& out, std::uint32_t type) {
    const std::size_t start = out.size();
    put32(out, type);
    put32(out, 0);
    return start;
}

void end_block(Buffer& out, std::size_t start) {
    pad(out);
    const auto length = static_cast<std::uint32_t>(out.size() + 4 - start);
    put32(out, length);
    for (std::size_t i = 0; i < 4; ++i) {
        out[start + 4 + i] = static_cast<std::uint8_t>(length >> (8U * i));
    }
}

void put_option(Buffer& out, std::uint16_t code, std::span<const std::uint8_t> value) {
    put16(out, code);
    put16(out, static_cast<std::uint16_t>(value.size()));
    put_bytes(out, value);
    pad(out);
}

void put_text_option(Buffer& out, std::uint16_t code, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    put_option(out, code, std::span(bytes, text.size()));
}

void put_interface(Buffer& out, std::uint16_t link_type, std::string_view name) {
    const std::size_t start = begin_block(out, kInterfaceDescriptionBlock);
    put16(out, link_type);
    put16(out, 0);  // reserved
    put32(out, 0);  // no snapshot length limit
    put_text_option(out, kOptionIfName, name);
    put_option(out, kOptionIfTimestampResolution, std::array{kNanoseconds});
    put32(out, kOptionEnd);
    end_block(out, start);
}

// The section header and the two interfaces, in the order of their numbers.
Buffer file_header(const UdpBridgeConfig& config) {
    Buffer out;
    const std::size_t start = begin_block(out, kSectionHeaderBlock);
    put32(out, kByteOrderMagic);
    put16(out, 1);  // version 1.0
    put16(out, 0);
    put32(out, 0xFFFFFFFF);  // section length not given
    put32(out, 0xFFFFFFFF);
    put_text_option(out, kOptionShbUserApplication, "talo-canfd-bridge");
    put32(out, kOptionEnd);
    end_block(out, start);

    put_interface(out, kLinkTypeSocketCan, config.bus.adapter + ":" + config.bus.channel);
    put_interface(out, kLinkTypeIpv4,
                  "udp " + config.udp_bind_host + ":" + std::to_string(config.udp_bind_port));
    return out;
}

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Writes into a region sized beforehand: the records of a run take this path, the file header
// the one above.
class Cursor {
public:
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

// Appends an enhanced packet block for a packet of `length` bytes followed by `options` bytes of
// options, the end of options included. Writes the block's header and trailing length and
// returns where the packet goes; the padding after it and the options are zero until written.
std::uint8_t* append_packet_block(Buffer& out, std::uint32_t interface, std::uint64_t time_ns,
                                  std::size_t length, std::size_t options) {
    const std::size_t block = kPacketBlockBytes + padded(length) + options;
    const std::size_t start = out.size();
    out.resize(start + block);
    std::uint8_t* const at = out.data() + start;
    Cursor header(at);
    header.u32(kEnhancedPacketBlock);
    header.u32(static_cast<std::uint32_t>(block));
    header.u32(interface);
    header.u32(static_cast<std::uint32_t>(time_ns >> 32U));
    header.u32(static_cast<std::uint32_t>(time_ns));
    header.u32(static_cast<std::uint32_t>(length));  // captured
    header.u32(static_cast<std::uint32_t>(length));  // on the wire
    Cursor(at + block - 4).u32(static_cast<std::uint32_t>(block));
    return at + kPacketBlockBytes - 4;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Dotted decimal; anything else counts as unspecified.
Address parse_address(const std::string& host) {
    Address address{};
    const char* at = host.data();
    const char* const end = host.data() + host.size();
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at == end || *at != '.') {
                return {};
            }
            ++at;
        }
        unsigned value = 256;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || value > 255 || next - at > 3) {
            return {};
        }
        address[part] = static_cast<std::uint8_t>(value);
        at = next;
    }
    return at == end ? address : Address{};
}

bool is_unspecified(const Address& address) {
    return address == Address{};
}

bool is_loopback(const Address& address) {
    return address[0] == 127;
}

// An unspecified end stands for 127.0.0.1 when the other end is on loopback.
Address known_end(const Address& address, const Address& other_end) {
    if (is_unspecified(address) && is_loopback(other_end)) {
        return {127, 0, 0, 1};
    }
    return address;
}

std::uint16_t header_checksum(std::span<const std::uint8_t> header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
        sum += static_cast<std::uint32_t>(header[i] << 8U | header[i + 1]);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16U);
    }
    return static_cast<std::uint16_t>(~sum);
}

// ---- the log's lines ---------------------------------------------------------------------------

std::string reason_text(int error) {
    return error != 0 ? std::generic_category().message(error) : std::string("未知原因");
}

std::string open_failure_line(const std::filesystem::path& path, int error) {
    return "流量录制失败，桥接继续运行: 无法创建 " + platform::path_to_utf8(path) + ": " +
           reason_text(error);
}

std::string write_failure_line(const std::filesystem::path& path, int error) {
    return "流量录制已停止，桥接继续运行: 写入 " + platform::path_to_utf8(path) +
           " 失败: " + reason_text(error);
}

std::string dropped_line(std::uint64_t dropped) {
    return "流量录制丢弃了 " + std::to_string(dropped) + " 条记录: 写入跟不上桥接";
}

}  // namespace

TrafficRecorder::TrafficRecorder(const std::filesystem::path& path, const UdpBridgeConfig& config,
                                 std::size_t buffer_limit)
    : config_(config), path_(path), buffer_limit_(buffer_limit) {
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::trunc);
    if (!file_) {
        reported_ = true;
        detail::log(config_, open_failure_line(path_, errno));
        return;
    }
    pending_ = file_header(config_);  // the writer's first batch
    active_.store(true, std::memory_order_release);
    try {
        writer_ = std::thread(&TrafficRecorder::write_loop, this);
    } catch (const std::system_error& error) {
        active_.store(false, std::memory_order_release);
        file_.close();
        reported_ = true;
        detail::log(config_, open_failure_line(path_, error.code().value()));
    }
}

TrafficRecorder::~TrafficRecorder() {
    try {
        close();
    } catch (...) {
        // only the log hook can throw here, and the file is closed by then
    }
}

bool TrafficRecorder::reserve(std::size_t size) {
    if (pending_.size() + size > buffer_limit_) {
        ++dropped_;
        return false;
    }
    if (pending_.capacity() < pending_.size() + size) {
        pending_.reserve(std::min(std::max(pending_.capacity() * 2, kBatchBytes + size),
                                  std::max(buffer_limit_, size)));
    }
    return true;
}

void TrafficRecorder::wake_writer_if_full(std::size_t before) {
    if (before == 0 || (before < kBatchBytes && pending_.size() >= kBatchBytes)) {
        wake_.notify_one();
    }
}

void TrafficRecorder::can_frame(bool sent, const CanFdFrame& frame) {
    if (!recording()) {
        report_failure();
        return;
    }
    const std::uint64_t time = now_ns();
    const auto& data = frame.data();
    const std::size_t packet = kCanHeaderBytes + data.size();
    std::uint8_t flags = 0;
    if (frame.is_fd()) {
        flags |= kCanFlagFd;
        if (frame.bitrate_switch()) {
            flags |= kCanFlagBitrateSwitch;
        }
    }

    const std::lock_guard lock(mutex_);
    if (!reserve(kPacketBlockBytes + padded(packet) + kFlagsOptionBytes)) {
        return;
    }
    const std::size_t before = pending_.size();
    std::uint8_t* const at =
        append_packet_block(pending_, RECORDING_CAN_INTERFACE, time, packet, kFlagsOptionBytes);
    Cursor out(at);
    out.be32(frame.arbitration_id());
    out.u8(static_cast<std::uint8_t>(data.size()));
    out.u8(flags);  // two reserved bytes follow
    Cursor(at + kCanHeaderBytes).bytes(data);
    Cursor options(at + padded(packet));
    options.u16(kOptionEpbFlags);
    options.u16(4);
    options.u32(sent ? kOutbound : kInbound);  // the end of options follows
    wake_writer_if_full(before);
}

void TrafficRecorder::datagram(const platform::UdpEndpoint& from, const platform::UdpEndpoint& to,
                               std::span<const std::uint8_t> bytes) {
    if (!recording()) {
        report_failure();
        return;
    }
    const std::uint64_t time = now_ns();
    const Address source_address = parse_address(from.host);
    const Address target_address = parse_address(to.host);
    const Address source = known_end(source_address, target_address);
    const Address target = known_end(target_address, source_address);
    const auto payload = bytes.first(std::min(bytes.size(), kMaxUdpPayload));
    const std::size_t udp_length = kUdpHeaderBytes + payload.size();
    const std::size_t packet = kIpv4HeaderBytes + udp_length;

    const std::lock_guard lock(mutex_);
    if (!reserve(kPacketBlockBytes + padded(packet) + kEndOfOptionsBytes)) {
        return;
    }
    const std::size_t before = pending_.size();
    std::uint8_t* const at =
        append_packet_block(pending_, RECORDING_UDP_INTERFACE, time, packet, kEndOfOptionsBytes);
    Cursor out(at);
    out.u8(0x45);  // version 4, five words of header
    out.u8(0);     // type of service
    out.be16(static_cast<std::uint16_t>(packet));
    out.be16(ip_identification_++);
    out.be16(0);  // not fragmented
    out.u8(kTtl);
    out.u8(kProtocolUdp);
    out.be16(0);  // the header checksum, written below
    out.bytes(source);
    out.bytes(target);
    out.be16(static_cast<std::uint16_t>(from.port));
    out.be16(static_cast<std::uint16_t>(to.port));
    out.be16(static_cast<std::uint16_t>(udp_length));
    out.be16(0);  // UDP checksum not computed
    out.bytes(payload);
    Cursor(at + 10).be16(header_checksum(std::span<const std::uint8_t>(at, kIpv4HeaderBytes)));
    wake_writer_if_full(before);
}

void TrafficRecorder::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    active_.store(false, std::memory_order_release);
    if (writer_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
    report_failure();
    std::uint64_t dropped = 0;
    {
        const std::lock_guard lock(mutex_);
        dropped = failure_.empty() ? dropped_ : 0;
    }
    if (dropped > 0) {
        detail::log(config_, dropped_line(dropped));
    }
}

void TrafficRecorder::report_failure() {
    if (reported_) {
        return;
    }
    std::string failure;
    {
        const std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure.empty()) {
        return;
    }
    reported_ = true;
    detail::log(config_, failure);
}

void TrafficRecorder::write_loop() {
    Buffer batch;
    std::uint64_t written = 0;  // bytes of complete blocks in the file
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
        wake_.wait_for(lock, kWriteInterval,
                       [this] { return closing_ || pending_.size() >= kBatchBytes; });
        batch.swap(pending_);
        const bool last = closing_;
        lock.unlock();

        int error = 0;
        if (!batch.empty()) {
            errno = 0;
            file_.write(reinterpret_cast<const char*>(batch.data()),
                        static_cast<std::streamsize>(batch.size()));
            file_.flush();
            if (file_) {
                written += batch.size();
            } else {
                error = errno;
            }
            batch.clear();
        }
        const bool failed = !file_;
        if (last || failed) {
            errno = 0;
            file_.close();
            if (!failed && !file_) {
                error = errno;
            }
        }
        if (failed || !file_) {
            // A block cut off by the failure would end the file in the middle: drop it.
            std::error_code ignored;
            std::filesystem::resize_file(path_, written, ignored);
        }

        lock.lock();
        if (failed || !file_) {
            failure_ = write_failure_line(path_, error);
            active_.store(false, std::memory_order_release);
            Buffer().swap(pending_);
            return;
        }
        if (last) {
            return;
        }
    }
}

}  // namespace talo
