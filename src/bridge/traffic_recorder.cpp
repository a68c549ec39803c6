#include "bridge/traffic_recorder.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "bridge/pcapng_writer.hpp"
#include "platform/ipv4_address.hpp"
#include "platform/process_info.hpp"

namespace talo {

namespace {

using Buffer = std::vector<std::uint8_t>;
using Address = platform::Ipv4Address;

constexpr auto kWriteInterval = std::chrono::milliseconds(100);
// The writer is woken early once this much waits.
constexpr std::size_t kBatchBytes = 256U << 10U;
// The calling thread hands its records over once it holds this much, or once the oldest is this
// old, so that it takes the lock once per many records.
constexpr std::size_t kStageBytes = 64U << 10U;
constexpr std::chrono::milliseconds kStageAge{10};

// The section header and the two interfaces, in the order of their numbers.
Buffer file_header(const UdpBridgeConfig& config) {
    Buffer out;
    append_pcapng_section(out, "talo-canfd-bridge");
    append_pcapng_interface(out, PCAPNG_LINK_SOCKETCAN,
                            config.bus.adapter + ":" + config.bus.channel);
    append_pcapng_interface(
        out, PCAPNG_LINK_IPV4,
        "udp " + udp_bind_host_for(config) + ":" + std::to_string(config.udp_bind_port));
    return out;
}

// Wall-clock time since the epoch, as pcapng counts it.
std::chrono::nanoseconds now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

// ---- IPv4 ------------------------------------------------------------------------------------

bool is_unspecified(const Address& address) {
    return address == Address{};
}

// An unspecified end stands for 127.0.0.1 when the other end is on loopback.
Address known_end(const Address& address, const Address& other_end) {
    if (is_unspecified(address) && platform::is_loopback(other_end)) {
        return {127, 0, 0, 1};
    }
    return address;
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

void TrafficRecorder::staged(std::chrono::nanoseconds time) {
    if (staged_records_++ == 0) {
        staged_since_ = time;
    }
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
    append_pcapng_can_frame(staging_, RECORDING_CAN_INTERFACE, time,
                            sent ? PcapngDirection::outbound : PcapngDirection::inbound, frame);
    staged(time);
}

void TrafficRecorder::datagram(const platform::UdpEndpoint& from, const platform::UdpEndpoint& to,
                               std::span<const std::uint8_t> bytes) {
    if (!recording()) {
        report_failure();
        return;
    }
    const auto time = now();
    const PcapngUdpEnds ends{.source = known_end(from.address, to.address),
                             .source_port = static_cast<std::uint16_t>(from.port),
                             .target = known_end(to.address, from.address),
                             .target_port = static_cast<std::uint16_t>(to.port),
                             .identification = ip_identification_++};
    append_pcapng_datagram(staging_, RECORDING_UDP_INTERFACE, time, ends, bytes);
    staged(time);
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
