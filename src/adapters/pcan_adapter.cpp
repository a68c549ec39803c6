#include "adapters/pcan_adapter.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "adapters/pcan_channels.hpp"
#include "adapters/pcan_timing.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"
#include "transport/payload_lengths.hpp"

namespace talo {

namespace pcan {

namespace {

constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;
constexpr std::size_t kClassicMaxLength = 8;
constexpr int kFlushLimit = 1024;
constexpr std::string_view kNotOpen = "PCAN 适配器尚未打开";

bool shows_bus_off(Status status) {
    return (status & PCAN_ERROR_BUSOFF) != 0;
}

// A status that says the channel's hardware or handle is gone: the box was unplugged, its
// driver went away, or the library no longer knows the channel.
bool shows_lost_device(Status status) {
    return (status & (PCAN_ERROR_ILLHANDLE_FIELD | PCAN_ERROR_INITIALIZE | PCAN_ERROR_NODRIVER)) !=
           0;
}

// The bits of a status that describe the bus, and those that describe the channel's queues and
// leave a read whole.
constexpr Status kBusBits =
    PCAN_ERROR_BUSLIGHT | PCAN_ERROR_BUSHEAVY | PCAN_ERROR_BUSPASSIVE | PCAN_ERROR_BUSOFF;
constexpr Status kQueueBits = PCAN_ERROR_XMTFULL | PCAN_ERROR_OVERRUN | PCAN_ERROR_QRCVEMPTY |
                              PCAN_ERROR_QOVERRUN | PCAN_ERROR_QXMTFULL;

// Messages that carry no frame of ours: extended identifiers, the library's status messages
// and error frames.
constexpr std::uint8_t kDroppedTypes =
    PCAN_MESSAGE_EXTENDED | PCAN_MESSAGE_STATUS | PCAN_MESSAGE_ERRFRAME;

std::optional<CanFdFrame> to_frame(const TPCANMsgFD& message, std::uint64_t timestamp_us) {
    if ((message.MSGTYPE & kDroppedTypes) != 0 || message.ID > kStandardIdMax) {
        return std::nullopt;
    }
    const bool fd = (message.MSGTYPE & PCAN_MESSAGE_FD) != 0;
    const std::size_t length =
        fd ? dlc_to_length(message.DLC) : std::min<std::size_t>(message.DLC, kClassicMaxLength);
    return CanFdFrame(message.ID, std::span(message.DATA).first(length), fd,
                      (message.MSGTYPE & PCAN_MESSAGE_BRS) != 0,
                      static_cast<double>(timestamp_us) / 1e6);
}

// The closest form PCAN-Basic's filter has for (identifier, mask): one range of identifiers.
// Bits the mask leaves out may take any value, so the range runs from the identifier with them
// all clear to the identifier with them all set. It holds every identifier the filter accepts,
// and no other when the mask's zero bits are all at the bottom (0x7F0 gives 0x790..0x79F, a full
// mask one identifier); a mask with zero bits between ones lets some more through.
struct FilterRange {
    std::uint32_t from;
    std::uint32_t to;
    std::uint8_t mode;
};

FilterRange filter_range(const CanFilter& filter) {
    const std::uint32_t width = filter.extended ? kExtendedIdMax : kStandardIdMax;
    const auto mask = static_cast<std::uint32_t>(filter.can_mask) & width;
    const auto from = static_cast<std::uint32_t>(filter.can_id) & mask;
    return FilterRange{.from = from,
                       .to = from | (~mask & width),
                       .mode = filter.extended ? PCAN_MODE_EXTENDED : PCAN_MODE_STANDARD};
}

}  // namespace

BusStateKind bus_state_kind(Status status) {
    if (shows_lost_device(status)) {
        return BusStateKind::unknown;
    }
    if ((status & PCAN_ERROR_BUSOFF) != 0) {
        return BusStateKind::bus_off;
    }
    if ((status & PCAN_ERROR_BUSPASSIVE) != 0) {
        return BusStateKind::passive;
    }
    if ((status & (PCAN_ERROR_BUSLIGHT | PCAN_ERROR_BUSHEAVY)) != 0) {
        return BusStateKind::warning;
    }
    return (status & ~(kBusBits | kQueueBits)) == 0 ? BusStateKind::active : BusStateKind::unknown;
}

}  // namespace pcan

PcanAdapter::~PcanAdapter() {
    try {
        close();
    } catch (const PcanLibraryError&) {
        // Nobody is left to tell; the channel is forgotten all the same.
    }
}

std::vector<ChannelInfo> PcanAdapter::enumerate_channels() {
    auto channels = pcan::detect_channels(pcan::require_library());
    return channels.empty() ? pcan::fixed_channels() : channels;
}

void PcanAdapter::open(const BusConfig& config) {
    const pcan::Library& library = pcan::require_library();
    if (!config.fd_enabled) {
        throw AdapterOpenError("PCAN 适配器需要启用 CANFD");
    }
    // Within the system an adapter is opened once. Should it be opened again while it holds a
    // bus, that bus is shut down first rather than left open and out of reach.
    if (bus_) {
        try {
            close();
        } catch (const PcanLibraryError&) {
        }
    }
    retry_release();
    try {
        const auto timing =
            pcan::derive_fd_timing(config.f_clock, config.nominal_bitrate, config.nom_sample_point,
                                   config.data_bitrate, config.data_sample_point);
        const auto handle = pcan::channel_handle(config.channel);
        if (!handle) {
            throw std::invalid_argument("未知的 PCAN 通道，可用 PCAN_USBBUS1 到 PCAN_USBBUS16");
        }
        std::string bitrate = pcan::bitrate_text(timing);
        pcan::check(library, library.fn.CAN_InitializeFD(*handle, bitrate.data()));
        try {
            if (config.receive_own_messages) {
                pcan::set_u32(library, *handle, pcan::PCAN_ALLOW_ECHO_FRAMES,
                              pcan::PCAN_PARAMETER_ON);
            }
            receive_event_ = platform::ReceiveEvent::connect(
                [&](platform::ReceiveEventAccess access, void* buffer, std::uint32_t size) {
                    pcan::check(library,
                                access == platform::ReceiveEventAccess::read
                                    ? library.fn.CAN_GetValue(*handle, pcan::PCAN_RECEIVE_EVENT,
                                                              buffer, size)
                                    : library.fn.CAN_SetValue(*handle, pcan::PCAN_RECEIVE_EVENT,
                                                              buffer, size));
                });
        } catch (...) {
            library.fn.CAN_Uninitialize(*handle);
            throw;
        }
        if (unreleased_ && unreleased_->library == &library && unreleased_->handle == *handle) {
            unreleased_.reset();
        }
        library_ = &library;
        bus_ = *handle;
        config_ = config;
        bus_state_.restart(BusStateWatch::Clock::now());
        last_state_ = {};
        error_frames_ = 0;
    } catch (const std::exception& error) {
        throw AdapterOpenError("打开 PCAN 通道失败 " + config.channel + ": " + error.what());
    }
}

void PcanAdapter::close() {
    if (!bus_) {
        return;
    }
    const pcan::Library& library = *library_;
    const std::uint16_t handle = *bus_;
    bus_.reset();
    config_.reset();
    library_ = nullptr;
    last_state_ = {};
    const pcan::Status status = library.fn.CAN_Uninitialize(handle);
    // The library has let go of the event with the channel.
    receive_event_.reset();
    if (status != pcan::PCAN_ERROR_OK) {
        unreleased_ = Unreleased{.library = &library, .handle = handle};
    }
    pcan::check(library, status);
}

void PcanAdapter::retry_release() {
    if (!unreleased_) {
        return;
    }
    const pcan::Status status = unreleased_->library->fn.CAN_Uninitialize(unreleased_->handle);
    // Shut down now, or no longer initialised at all.
    if (status == pcan::PCAN_ERROR_OK || (status & pcan::PCAN_ERROR_INITIALIZE) != 0) {
        unreleased_.reset();
    }
}

void PcanAdapter::set_filters(const std::vector<CanFilter>& filters) {
    const pcan::Library& library = require_bus();
    try {
        // Closing first makes the ranges below replace the filter instead of widening it.
        pcan::set_u32(library, *bus_, pcan::PCAN_MESSAGE_FILTER,
                      filters.empty() ? pcan::PCAN_FILTER_OPEN : pcan::PCAN_FILTER_CLOSE);
        for (const auto& filter : filters) {
            const auto range = pcan::filter_range(filter);
            pcan::check(library,
                        library.fn.CAN_FilterMessages(*bus_, range.from, range.to, range.mode));
        }
    } catch (const PcanLibraryError& error) {
        throw TransportError("设置 PCAN 过滤器失败: " + std::string(error.what()));
    }
}

void PcanAdapter::send_fd(const CanFdFrame& frame) {
    if (!bus_) {
        pcan::require_library();
    }
    const pcan::Library& library = require_bus();
    pcan::TPCANMsgFD message{};
    message.ID = frame.arbitration_id();
    message.MSGTYPE = pcan::PCAN_MESSAGE_FD;
    if (frame.bitrate_switch()) {
        message.MSGTYPE |= pcan::PCAN_MESSAGE_BRS;
    }
    // A length no DLC code has goes with the next larger code, the rest zero.
    message.DLC = length_to_dlc(frame.data().size());
    std::copy(frame.data().begin(), frame.data().end(), message.DATA.begin());

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, config_->tx_timeout_ms));
    for (;;) {
        const pcan::Status status = library.fn.CAN_WriteFD(*bus_, &message);
        if (status == pcan::PCAN_ERROR_OK) {
            return;
        }
        const bool queue_full =
            (status & (pcan::PCAN_ERROR_XMTFULL | pcan::PCAN_ERROR_QXMTFULL)) != 0;
        if (!queue_full || Clock::now() >= deadline) {
            std::string message = "PCAN 发送失败 id=0x" + hex_upper(frame.arbitration_id()) + ": " +
                                  pcan::error_text(library, status);
            if (pcan::shows_bus_off(status) ||
                (library.fn.CAN_GetStatus != nullptr &&
                 pcan::shows_bus_off(library.fn.CAN_GetStatus(*bus_)))) {
                message += "；" + bus_off_message();
            }
            throw TransportError(message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Received PcanAdapter::recv(int timeout_ms) {
    const pcan::Library& library = require_bus();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (;;) {
        pcan::TPCANMsgFD message{};
        std::uint64_t timestamp_us = 0;
        const pcan::Status status = library.fn.CAN_ReadFD(*bus_, &message, &timestamp_us);
        if (status == pcan::PCAN_ERROR_OK) {
            if ((message.MSGTYPE & pcan::PCAN_MESSAGE_ERRFRAME) != 0) {
                ++error_frames_;
            }
            // A message that is no frame of ours ends the receive at once, without waiting any
            // longer.
            if (auto frame = pcan::to_frame(message, timestamp_us)) {
                return *frame;
            }
            return Received::dropped_record();
        }
        if ((status & pcan::PCAN_ERROR_QRCVEMPTY) == 0) {
            throw TransportError("PCAN 接收失败: " + pcan::error_text(library, status));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        try {
            receive_event_->wait(left);
        } catch (const std::system_error& error) {
            throw TransportError("PCAN 接收失败: " + std::string(error.what()));
        }
    }
}

void PcanAdapter::flush_rx() {
    require_bus();
    for (int read = 0; read < pcan::kFlushLimit; ++read) {
        if (recv(0).kind() == Received::Kind::nothing) {
            return;
        }
    }
}

std::optional<platform::WaitHandle> PcanAdapter::receive_wait_handle() const {
    if (!bus_ || !receive_event_) {
        return std::nullopt;
    }
    return receive_event_->handle();
}

void PcanAdapter::check_bus_state() {
    if (!bus_ || library_->fn.CAN_GetStatus == nullptr) {
        return;
    }
    const auto now = BusStateWatch::Clock::now();
    if (!bus_state_.read_due(now)) {
        return;
    }
    const pcan::Status status = library_->fn.CAN_GetStatus(*bus_);
    last_state_ = BusState{.kind = pcan::bus_state_kind(status)};
    if (pcan::shows_lost_device(status)) {
        throw TransportError("PCAN 设备离线 " + config_->channel + ": " +
                             pcan::error_text(*library_, status));
    }
    if (bus_state_.bus_off_lasted(pcan::shows_bus_off(status), now)) {
        throw TransportError(bus_off_message());
    }
}

BusState PcanAdapter::bus_state() const {
    return last_state_;
}

std::uint64_t PcanAdapter::error_frames_received() const {
    return error_frames_;
}

AdapterCapabilities PcanAdapter::get_capabilities() const {
    return AdapterCapabilities{
        .supports_can_fd = true,
        .max_dlc = 64,
        .can_set_bitrate = true,
        .can_set_data_bitrate = true,
        .supports_hw_timestamp = true,
        .supports_listen_only = false,
        .driver_name = std::string(pcan::kLibraryWord) + " pcan",
        .driver_version = std::nullopt,
        .channel_serial = std::nullopt,
        .vendor = "PEAK-System",
    };
}

const pcan::Library& PcanAdapter::require_bus() const {
    if (!bus_) {
        throw TransportError(std::string(pcan::kNotOpen));
    }
    return *library_;
}

std::string PcanAdapter::bus_off_message() const {
    return "PCAN 总线关闭 " + (config_ ? config_->channel : std::string());
}

}  // namespace talo
