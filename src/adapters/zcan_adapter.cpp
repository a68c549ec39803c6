#include "adapters/zcan_adapter.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "adapters/zcan_box_scan.hpp"
#include "adapters/zcan_open_diagnostics.hpp"
#include "platform/process_info.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo::zcan {

using Clock = std::chrono::steady_clock;

// Keeps a tight loop of empty receives from querying the device on every pass.
constexpr auto kOnlineCheckInterval = std::chrono::seconds(1);

// Harmless after an explicit close(): the handles are null by then, so no driver call is made.
ZcanAdapter::~ZcanAdapter() {
    close();
}

std::uint32_t ZcanAdapter::capture_last_error() {
    return platform::last_error();
}

void ZcanAdapter::open(const BusConfig& config) {
    const std::string word(vendor_.word);
    if (!config.fd_enabled) {
        throw AdapterOpenError(word + "适配器需要启用 CANFD");
    }
    close();
    error_frames_ = 0;
    open_note_.reset();
    ZcanChannelSpec spec = parse_channel_spec(vendor_, config);
    const ZcanLibrary& dll = load_zcan_library(vendor_, config.*vendor_.lib_dir);

    DeviceHandle device = call(dll.fn.ZCAN_OpenDevice, static_cast<std::uint32_t>(spec.device_type),
                               static_cast<std::uint32_t>(spec.device_index), std::uint32_t{0});
    std::optional<ZCAN_DEVICE_INFO> info;
    if (config.device_serial) {
        // Nothing is set up before the box is known to be the one of the serial.
        std::optional<OpenedDevice> configured;
        if (device != nullptr) {
            configured = OpenedDevice{
                .handle = device, .index = spec.device_index, .info = read_info(dll, device)};
        }
        const OpenedDevice found = open_by_serial(dll, spec, *config.device_serial, configured);
        if (found.index != spec.device_index) {
            open_note_ =
                found_by_serial_note(reported_serial(*found.info), found.index, spec.device_index);
            spec.device_index = found.index;
        }
        device = found.handle;
        info = found.info;
    }
    if (device == nullptr) {
        // The devices Windows sees tell a wrong choice from an absent box at the first open; once
        // this adapter has had its box, a failing open is that box gone, and one that a resuming
        // run tries again each second must stay cheap.
        throw AdapterOpenError(
            open_device_error(vendor_, spec, dll.path, last_error_, !opened_before_));
    }
    dll_ = &dll;
    device_handle_ = device;
    spec_ = spec;

    try {
        const std::string label = spec.label();
        const std::uint32_t online = call(dll.fn.ZCAN_IsDeviceOnLine, device);
        online_checked_at_ = Clock::now();
        watch_.restart(online_checked_at_);
        if (auto failure = offline_message(online)) {
            throw AdapterOpenError(*failure);
        }

        info_ = info ? info : read_device_info();
        if (info_ && info_->can_Num != 0 && spec.channel_index >= info_->can_Num) {
            throw AdapterOpenError(word + "通道 " + std::to_string(spec.channel_index) +
                                   " 超出范围；设备报告共有 " + std::to_string(info_->can_Num) +
                                   " 个通道");
        }

        apply_channel_settings(spec, config);

        ZCAN_CHANNEL_INIT_CONFIG init{};
        init.can_type = TYPE_CANFD;
        init.config.canfd = ZCAN_CHANNEL_CANFD_INIT_CONFIG{};  // mode 0, no hardware filter
        ChannelHandle channel = call(dll.fn.ZCAN_InitCAN, device,
                                     static_cast<std::uint32_t>(spec.channel_index), &init);
        if (channel == nullptr) {
            throw AdapterOpenError("初始化" + word + "通道失败 " + label);
        }
        channel_handle_ = channel;

        const std::uint32_t started = call(dll.fn.ZCAN_StartCAN, channel);
        if (started != STATUS_OK) {
            throw AdapterOpenError("启动" + word + "通道失败 " + label + ": " +
                                   status_name(vendor_, started));
        }
        tx_timeout_ = std::chrono::milliseconds(std::max<std::int64_t>(0, config.tx_timeout_ms));
        tx_echo_ = vendor_.has_tx_echo && config.receive_own_messages;
        opened_before_ = true;
    } catch (...) {
        close();
        throw;
    }
}

void ZcanAdapter::close() {
    if (dll_ != nullptr && channel_handle_ != nullptr) {
        call(dll_->fn.ZCAN_ResetCAN, channel_handle_);
    }
    if (dll_ != nullptr && device_handle_ != nullptr) {
        call(dll_->fn.ZCAN_CloseDevice, device_handle_);
    }
    dll_ = nullptr;
    device_handle_ = nullptr;
    channel_handle_ = nullptr;
    tx_timeout_ = std::chrono::milliseconds(0);
    tx_echo_ = false;
    discard_received();
    spec_.reset();
    info_.reset();
    bus_state_ = {};
}

// Nothing is sent to the driver: recv() applies the list to each converted frame, so this works
// before open() and takes effect at the next frame.
void ZcanAdapter::set_filters(const std::vector<CanFilter>& filters) {
    filters_ = filters;
}

void ZcanAdapter::send_fd(const CanFdFrame& frame) {
    send_fd_batch(std::span(&frame, 1));
}

void ZcanAdapter::send_fd_batch(std::span<const CanFdFrame> frames) {
    const ZcanLibrary& dll = require_channel();
    if (tx_records_.size() < frames.size()) {
        tx_records_.resize(frames.size());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        tx_records_[i] = transmit_record(frames[i], tx_echo_);
    }

    // The time runs from the latest call that the driver took a frame from.
    auto deadline = Clock::now() + tx_timeout_;
    std::size_t sent = 0;
    while (sent < frames.size()) {
        const std::size_t asked = frames.size() - sent;
        const std::uint32_t accepted =
            call(dll.fn.ZCAN_TransmitFD, channel_handle_, tx_records_.data() + sent,
                 static_cast<std::uint32_t>(asked));
        sent += std::min<std::size_t>(accepted, asked);
        if (sent == frames.size()) {
            return;
        }
        const auto now = Clock::now();
        if (accepted > 0) {
            deadline = now + tx_timeout_;
        } else if (now >= deadline) {
            const std::string message = std::string(vendor_.word) + "发送失败 id=0x" +
                                        hex_upper(frames[sent].arbitration_id()) + ": 已发送 " +
                                        std::to_string(sent) + "/" + std::to_string(frames.size()) +
                                        refused_send_detail();
            if (sent > 0) {
                throw PartialSendError(message, sent);
            }
            throw TransportError(message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Received ZcanAdapter::recv(int timeout_ms) {
    const ZcanLibrary& dll = require_channel();
    // A receive that does not wait reads no clock for its deadline.
    const auto deadline =
        timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms) : Clock::time_point{};
    for (;;) {
        if (rx_next_ == rx_count_) {
            // The driver is handed a wait only when more than a millisecond is left: its waits
            // are coarse (a 1 ms wait can sleep a whole timer tick on Windows), and whether 1 ms
            // or just under it is left depends on how fine the clock is.
            std::int32_t wait_ms = 0;
            if (timeout_ms > 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait_ms = left.count() > 1 ? static_cast<std::int32_t>(left.count()) : 0;
            }
            // The records of the last batch are zeroed, so that a driver that claims more than
            // it wrote hands out empty records, never old ones again.
            discard_received();
            const std::uint32_t count =
                call(dll.fn.ZCAN_ReceiveFD, channel_handle_, rx_records_.data(),
                     static_cast<std::uint32_t>(rx_records_.size()), wait_ms);
            if (count == 0) {
                check_online_when_due(Clock::now());
                return std::nullopt;
            }
            rx_count_ = std::min<std::size_t>(count, rx_records_.size());
        }
        const ZCAN_RECEIVE_FD_DATA& item = rx_records_[rx_next_++];
        if (is_error_frame(item)) {
            ++error_frames_;
        } else if (auto frame = convert_rx(item); frame && matches_filters(*frame)) {
            return *frame;
        }
        if (timeout_ms <= 0 || Clock::now() >= deadline) {
            return Received::dropped_record();
        }
    }
}

void ZcanAdapter::flush_rx() {
    const ZcanLibrary& dll = require_channel();
    discard_received();
    const std::uint32_t result = call(dll.fn.ZCAN_ClearBuffer, channel_handle_);
    if (result != STATUS_OK) {
        throw TransportError("清空" + std::string(vendor_.word) +
                             "接收缓冲区失败: " + status_name(vendor_, result));
    }
}

// Quietly does nothing when closed, unlike send_fd() and recv(). watch_ decides when a reading is
// due, so frequent calls are cheap, and one `now` serves the pacing, the online check and the
// bus-off duration.
void ZcanAdapter::check_bus_state() {
    if (dll_ == nullptr || channel_handle_ == nullptr) {
        return;
    }
    const auto now = Clock::now();
    if (!watch_.read_due(now)) {
        return;
    }
    check_online_when_due(now);
    const auto error = read_channel_error();
    const auto status = read_channel_status();
    // Replaced as a whole, so error counters from an earlier reading do not linger when the status
    // cannot be read this time.
    bus_state_ = BusState{.kind = error ? bus_state_kind(*error) : BusStateKind::unknown};
    if (status) {
        bus_state_.tx_errors = status->regTECounter;
        bus_state_.rx_errors = status->regRECounter;
    }
    // Thrown after bus_state_ is updated, so bus_state() already shows the reading behind the
    // exception. When the error could not be read, watch_ is told nothing.
    if (error && watch_.bus_off_lasted((*error & CAN_BUSOFF) != 0, now)) {
        throw TransportError(bus_off_message());
    }
}

std::optional<std::string> ZcanAdapter::open_note() const {
    return open_note_;
}

BusState ZcanAdapter::bus_state() const {
    return bus_state_;
}

std::uint64_t ZcanAdapter::error_frames_received() const {
    return error_frames_;
}

AdapterCapabilities ZcanAdapter::get_capabilities() const {
    AdapterCapabilities capabilities{
        .supports_can_fd = true,
        .max_dlc = static_cast<int>(CANFD_MAX_PAYLOAD),
        .can_set_bitrate = true,
        .can_set_data_bitrate = true,
        .supports_hw_timestamp = true,
        .supports_listen_only = false,
        .driver_name = std::string(vendor_.driver_name),
        .vendor = std::string(vendor_.vendor_name),
    };
    // info_ is present only while open, and only if the device answered; otherwise version and
    // serial keep their defaults.
    if (info_) {
        capabilities.driver_version = version(info_->dr_Version);
        capabilities.channel_serial = decode_c_string(info_->str_Serial_Num);
    }
    return capabilities;
}

const ZcanLibrary& ZcanAdapter::require_channel() const {
    if (dll_ == nullptr || channel_handle_ == nullptr) {
        throw TransportError(not_open_message());
    }
    return *dll_;
}

std::string ZcanAdapter::not_open_message() const {
    return std::string(vendor_.word) + "适配器尚未打开";
}

std::string ZcanAdapter::bus_off_message() const {
    return std::string(vendor_.word) + "通道总线关闭 " + (spec_ ? spec_->label() : std::string());
}

// Returns text rather than throwing because open() needs it in an AdapterOpenError and the running
// checks in a TransportError. Any code other than the two tested counts as online.
std::optional<std::string> ZcanAdapter::offline_message(std::uint32_t online) const {
    if (online != STATUS_OFFLINE && online != STATUS_ERR) {
        return std::nullopt;
    }
    const std::string word(vendor_.word);
    const std::string label = spec_ ? spec_->label() : std::string();
    return online == STATUS_OFFLINE ? word + "设备离线 " + label
                                    : "查询" + word + "设备在线状态失败 " + label;
}

// Uses the handles unchecked, so callers must first make sure the channel is open.
void ZcanAdapter::check_online_when_due(Clock::time_point now) {
    if (now - online_checked_at_ < kOnlineCheckInterval) {
        return;
    }
    // Recorded before the query, so a failed check also starts a new interval and a call right
    // after it does not ask again.
    online_checked_at_ = now;
    const std::uint32_t online = call(dll_->fn.ZCAN_IsDeviceOnLine, device_handle_);
    if (auto failure = offline_message(online)) {
        throw TransportError(*failure);
    }
}

void ZcanAdapter::discard_received() {
    std::fill_n(rx_records_.begin(), rx_count_, ZCAN_RECEIVE_FD_DATA{});
    rx_next_ = 0;
    rx_count_ = 0;
}

std::optional<ZCAN_DEVICE_INFO> ZcanAdapter::read_device_info() {
    if (dll_ == nullptr || device_handle_ == nullptr) {
        return std::nullopt;
    }
    ZCAN_DEVICE_INFO info{};
    if (call(dll_->fn.ZCAN_GetDeviceInf, device_handle_, &info) != STATUS_OK) {
        return std::nullopt;
    }
    return info;
}

bool ZcanAdapter::matches_filters(const CanFdFrame& frame) const {
    return filters_.empty() ||
           std::any_of(filters_.begin(), filters_.end(), [&](const CanFilter& filter) {
               // Extended filters match nothing here, yet they still make the list non-empty: a
               // list holding only extended filters rejects every frame, while an empty list
               // accepts all.
               return !filter.extended && filter.matches(frame.arbitration_id());
           });
}

// Absent when closed, when the library lacks the function or when the call fails; a value of 0 is
// a successful reading without error bits.
std::optional<std::uint32_t> ZcanAdapter::read_channel_error() {
    if (dll_ == nullptr || channel_handle_ == nullptr ||
        dll_->fn.ZCAN_ReadChannelErrInfo == nullptr) {
        return std::nullopt;
    }
    ZCAN_CHANNEL_ERR_INFO info{};
    if (call(dll_->fn.ZCAN_ReadChannelErrInfo, channel_handle_, &info) != STATUS_OK) {
        return std::nullopt;
    }
    return info.error_code;
}

std::optional<ZCAN_CHANNEL_STATUS> ZcanAdapter::read_channel_status() {
    if (dll_ == nullptr || channel_handle_ == nullptr ||
        dll_->fn.ZCAN_ReadChannelStatus == nullptr) {
        return std::nullopt;
    }
    ZCAN_CHANNEL_STATUS status{};
    if (call(dll_->fn.ZCAN_ReadChannelStatus, channel_handle_, &status) != STATUS_OK) {
        return std::nullopt;
    }
    return status;
}

// Extra text for a failed send, empty when the error cannot be read. The code is added only for
// vendors that have this detail, the bus-off notice for any vendor.
std::string ZcanAdapter::refused_send_detail() {
    const auto error = read_channel_error();
    if (!error) {
        return {};
    }
    std::string detail;
    if (vendor_.has_channel_error_detail && *error != 0) {
        detail += "; 通道错误码=0x" + hex_upper(*error, 8);
    }
    if ((*error & CAN_BUSOFF) != 0) {
        detail += "；" + bus_off_message();
    }
    return detail;
}

}  // namespace talo::zcan
