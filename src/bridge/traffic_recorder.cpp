#include "bridge/traffic_recorder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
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
// The calling thread hands its records over once it holds this much, or once the oldest is this
// old, so that it takes the lock once per many records.
constexpr std::size_t kStageBytes = 64U << 10U;
constexpr std::chrono::milliseconds kStageAge{10};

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
                  "udp " + udp_bind_host_for(config) + ":" + std::to_string(config.udp_bind_port));
    return out;
}

// Wall-clock time since the epoch, as pcapng counts it.
std::chrono::nanoseconds now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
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

// An enhanced packet block in three parts: what comes before the payload (the block's header and
// the packet's own headers), the payload, and what follows it (padding, options, the trailing
// length). The parts around the payload are built on the stack, outside the lock, and the buffer
// receives every byte once.
class TrafficRecorder::PacketBlock {
public:
    // `headers`: how many bytes of the packet come before the payload; `flags`: epb_flags.
    PacketBlock(std::uint32_t interface, std::chrono::nanoseconds time, std::size_t headers,
                std::span<const std::uint8_t> payload, std::optional<std::uint32_t> flags)
        : payload_(payload), head_size_(kBlockHeaderBytes + headers) {
        const std::size_t length = headers + payload.size();
        const std::size_t padding = padded(length) - length;
        tail_size_ = padding + (flags ? kFlagsOptionBytes : kEndOfOptionsBytes) + 4;
        const auto block = static_cast<std::uint32_t>(size());
        Cursor head(head_.data());
        head.u32(kEnhancedPacketBlock);
        head.u32(block);
        head.u32(interface);
        const auto ticks = static_cast<std::uint64_t>(time.count());
        head.u32(static_cast<std::uint32_t>(ticks >> 32U));
        head.u32(static_cast<std::uint32_t>(ticks));
        head.u32(static_cast<std::uint32_t>(length));  // captured
        head.u32(static_cast<std::uint32_t>(length));  // on the wire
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
    static constexpr std::size_t kBlockHeaderBytes = kPacketBlockBytes - 4;

    std::span<const std::uint8_t> payload_;
    std::size_t head_size_;
    std::size_t tail_size_;
    std::array<std::uint8_t, kBlockHeaderBytes + kIpv4HeaderBytes + kUdpHeaderBytes> head_{};
    std::array<std::uint8_t, 3 + kFlagsOptionBytes + 4> tail_{};
};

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

void TrafficRecorder::append(const PacketBlock& block, std::chrono::nanoseconds time) {
    if (staging_.empty()) {
        staged_since_ = time;
    }
    block.append_to(staging_);
    ++staged_records_;
    if (staging_.size() >= kStageBytes || time - staged_since_ >= kStageAge) {
        hand_over();
    }
}

void TrafficRecorder::hand_over() {
    if (staging_.empty()) {
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t before = pending_.size();
        if (before + staging_.size() > buffer_limit_) {
            dropped_ += staged_records_;
        } else if (before == 0) {
            pending_.swap(staging_);
            wake = true;  // the writer sleeps while nothing waits
        } else {
            pending_.insert(pending_.end(), staging_.begin(), staging_.end());
            wake = before < kBatchBytes && pending_.size() >= kBatchBytes;
        }
    }
    staging_.clear();
    staged_records_ = 0;
    if (wake) {
        wake_.notify_one();
    }
}

void TrafficRecorder::can_frame(bool sent, const CanFdFrame& frame) {
    if (!recording()) {
        report_failure();
        return;
    }
    const auto time = now();
    const auto& data = frame.data();
    std::uint8_t flags = 0;
    if (frame.is_fd()) {
        flags |= kCanFlagFd;
        if (frame.bitrate_switch()) {
            flags |= kCanFlagBitrateSwitch;
        }
    }

    PacketBlock block(RECORDING_CAN_INTERFACE, time, kCanHeaderBytes, data,
                      sent ? kOutbound : kInbound);
    Cursor header(block.headers());
    header.be32(frame.arbitration_id());
    header.u8(static_cast<std::uint8_t>(data.size()));
    header.u8(flags);  // two reserved bytes follow

    append(block, time);
}

void TrafficRecorder::datagram(const platform::UdpEndpoint& from, const platform::UdpEndpoint& to,
                               std::span<const std::uint8_t> bytes) {
    if (!recording()) {
        report_failure();
        return;
    }
    const auto time = now();
    const Address source_address = parse_address(from.host);
    const Address target_address = parse_address(to.host);
    const Address source = known_end(source_address, target_address);
    const Address target = known_end(target_address, source_address);
    const auto payload = bytes.first(std::min(bytes.size(), kMaxUdpPayload));
    const std::size_t udp_length = kUdpHeaderBytes + payload.size();
    const std::size_t packet = kIpv4HeaderBytes + udp_length;

    PacketBlock block(RECORDING_UDP_INTERFACE, time, kIpv4HeaderBytes + kUdpHeaderBytes, payload,
                      std::nullopt);
    std::uint8_t* const ip = block.headers();
    Cursor header(ip);
    header.u8(0x45);  // version 4, five words of header
    header.u8(0);     // type of service
    header.be16(static_cast<std::uint16_t>(packet));
    header.be16(ip_identification_++);
    header.be16(0);  // not fragmented
    header.u8(kTtl);
    header.u8(kProtocolUdp);
    header.be16(0);  // the header checksum, written below
    header.bytes(source);
    header.bytes(target);
    header.be16(static_cast<std::uint16_t>(from.port));
    header.be16(static_cast<std::uint16_t>(to.port));
    header.be16(static_cast<std::uint16_t>(udp_length));
    header.be16(0);  // UDP checksum not computed
    Cursor(ip + 10).be16(header_checksum(std::span<const std::uint8_t>(ip, kIpv4HeaderBytes)));

    append(block, time);
}

void TrafficRecorder::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (recording()) {
        hand_over();
    }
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
