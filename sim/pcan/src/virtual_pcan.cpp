#include "virtual_pcan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

namespace talo::sim::pcan {

namespace {

constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;
constexpr std::size_t kErrorTextSize = 256;
constexpr std::string_view kApiVersionText = "4.6.0.0";
constexpr std::string_view kDefaultDeviceName = "PCAN-USB Pro FD";

constexpr std::array<std::size_t, 16> kDlcLengths{0, 1,  2,  3,  4,  5,  6,  7,
                                                  8, 12, 16, 20, 24, 32, 48, 64};

bool is_usb_channel(Handle channel) {
    return (channel >= 0x51 && channel <= 0x58) || (channel >= 0x509 && channel <= 0x510);
}

std::vector<AttachedChannel> default_attached() {
    return {
        {.channel = 0x51,
         .controller = 0,
         .device_id = 1,
         .device_name = std::string(kDefaultDeviceName)},
        {.channel = 0x52,
         .controller = 1,
         .device_id = 1,
         .device_name = std::string(kDefaultDeviceName)},
    };
}

// ---- the FD bit-rate text ---------------------------------------------------------------------

struct FieldRange {
    std::string_view key;
    std::uint64_t low;
    std::uint64_t high;
};

constexpr std::array<FieldRange, 8> kTimingFields{{
    {"nom_brp", 1, 1024},
    {"nom_tseg1", 1, 256},
    {"nom_tseg2", 1, 128},
    {"nom_sjw", 1, 128},
    {"data_brp", 1, 1024},
    {"data_tseg1", 1, 32},
    {"data_tseg2", 1, 16},
    {"data_sjw", 1, 16},
}};

constexpr std::array<std::uint64_t, 6> kClocksMhz{20, 24, 30, 40, 60, 80};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Comma-separated key=value pairs: a clock (f_clock in Hz or f_clock_mhz) of one of the allowed
// values and the eight timing fields within their ranges, each once, nothing else.
bool valid_bitrate(std::string_view text) {
    std::map<std::string_view, std::uint64_t> values;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto pair = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        const auto key = trimmed(pair.substr(0, equals));
        const auto digits = trimmed(pair.substr(equals + 1));
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            !values.emplace(key, value).second) {
            return false;
        }
    }
    std::size_t known = 0;
    std::optional<std::uint64_t> clock_hz;
    if (const auto found = values.find("f_clock"); found != values.end()) {
        clock_hz = found->second;
        ++known;
    }
    if (const auto found = values.find("f_clock_mhz"); found != values.end()) {
        if (clock_hz) {
            return false;
        }
        clock_hz = found->second * 1'000'000;
        ++known;
    }
    if (!clock_hz ||
        std::find(kClocksMhz.begin(), kClocksMhz.end(), *clock_hz / 1'000'000) ==
            kClocksMhz.end() ||
        *clock_hz % 1'000'000 != 0) {
        return false;
    }
    for (const auto& field : kTimingFields) {
        const auto found = values.find(field.key);
        if (found == values.end() || found->second < field.low || found->second > field.high) {
            return false;
        }
        ++known;
    }
    return known == values.size();
}

// ---- error texts ------------------------------------------------------------------------------

// The 0x1C00 bits form one field: which handle or client was wrong.
constexpr Status kHandleField = 0x1C00;

constexpr std::array<std::pair<Status, std::string_view>, 5> kHandleTexts{{
    {kHwInUse, "The hardware is already in use by a net"},
    {kNetInUse, "A client is already connected to the net"},
    {kIllHw, "The hardware handle is invalid"},
    {kIllNet, "The net handle is invalid"},
    {kIllClient, "The client handle is invalid"},
}};

constexpr std::array<std::pair<Status, std::string_view>, 20> kFlagTexts{{
    {kXmtFull, "The transmit buffer of the CAN controller is full"},
    {kOverrun, "The CAN controller was read too late"},
    {kBusLight, "Bus error: an error counter reached the light limit"},
    {kBusHeavy, "Bus error: an error counter reached the heavy limit"},
    {kBusOff, "Bus error: the CAN controller is bus-off"},
    {kQrcvEmpty, "The receive queue is empty"},
    {kQOverrun, "The receive queue was read too late"},
    {kQxmtFull, "The transmit queue is full"},
    {kRegTest, "The test of the CAN controller registers failed"},
    {kNoDriver, "The driver is not loaded"},
    {kResource, "A resource (queue, client, timeout) cannot be created"},
    {kIllParamType, "A parameter is not allowed here"},
    {kIllParamVal, "A parameter value is invalid"},
    {kUnknown, "Unknown error"},
    {kIllData, "The data, function or action is invalid"},
    {kBusPassive, "Bus error: the CAN controller is error passive"},
    {kIllMode, "The driver object is in the wrong state for this operation"},
    {kCaution, "The operation succeeded, with irregularities"},
    {kInitialize, "The channel is not initialized"},
    {kIllOperation, "The operation is not allowed"},
}};

// The text of every part of a status, joined by "; "; absent when a part is unknown.
std::optional<std::string> status_text(Status status) {
    if (status == kOk) {
        return "No error";
    }
    std::string text;
    const auto append = [&text](std::string_view part) {
        if (!text.empty()) {
            text += "; ";
        }
        text += part;
    };
    if (const Status handle = status & kHandleField; handle != 0) {
        const auto found = std::find_if(kHandleTexts.begin(), kHandleTexts.end(),
                                        [&](const auto& entry) { return entry.first == handle; });
        if (found == kHandleTexts.end()) {
            return std::nullopt;
        }
        append(found->second);
        status &= ~kHandleField;
    }
    for (const auto& [flag, part] : kFlagTexts) {
        if ((status & flag) != 0) {
            append(part);
            status &= ~flag;
        }
    }
    if (status != 0) {
        return std::nullopt;
    }
    return text;
}

void copy_text(char* buffer, std::size_t size, std::string_view text) {
    const auto length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

std::size_t dlc_length(std::uint8_t dlc) {
    return kDlcLengths[std::min<std::size_t>(dlc, kDlcLengths.size() - 1)];
}

std::uint8_t length_dlc(std::size_t length) {
    const auto code = std::lower_bound(kDlcLengths.begin(), kDlcLengths.end(), length);
    return static_cast<std::uint8_t>(
        std::min<std::ptrdiff_t>(code - kDlcLengths.begin(), kDlcLengths.size() - 1));
}

std::uint64_t epoch_micros(Clock::time_point time) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    static const auto steady_origin = Clock::now();
    static const auto epoch_origin =
        duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(
        (epoch_origin + duration_cast<microseconds>(time - steady_origin)).count());
}

// The instance is never destroyed, not even at exit: the ticker may still run then, and nothing
// may unload the state it uses.
VirtualPcan& VirtualPcan::instance() {
    union Holder {
        VirtualPcan library;
        Holder() : library() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.library;
}

VirtualPcan::VirtualPcan() : attached_(default_attached()) {}

// ---- library functions -------------------------------------------------------------------------

Status VirtualPcan::initialize_fd(Handle handle, const char* bitrate) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_InitializeFD")) {
        return *rule;
    }
    if (!is_usb_channel(handle)) {
        return kIllHw;
    }
    if (channels_.contains(handle)) {
        return kInitialize;
    }
    if (bitrate == nullptr || !valid_bitrate(bitrate)) {
        return kIllParamVal;
    }
    Channel channel;
    channel.environment = settings_from_environment();
    channel.signal = std::make_unique<ReceiveSignal>();
    channels_.emplace(handle, std::move(channel));
    modules_[handle].restart_telemetry();
    last_bitrate_ = bitrate;
    start_ticker();
    changed();
    return kOk;
}

Status VirtualPcan::uninitialize(Handle handle) {
    std::jthread finished;  // joined after the lock is let go
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_Uninitialize")) {
        return *rule;
    }
    if (handle == kNoneBus) {
        channels_.clear();
    } else if (channels_.erase(handle) == 0) {
        return kInitialize;
    }
    finished = stop_ticker_if_idle();
    return kOk;
}

Status VirtualPcan::reset_channel(Handle handle) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_Reset")) {
        return *rule;
    }
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    channel->queue.clear();
    channel->signal->update(0, false);
    return kOk;
}

Status VirtualPcan::get_status(Handle handle) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_GetStatus")) {
        return *rule;
    }
    return find(handle) != nullptr ? kOk : kInitialize;
}

Status VirtualPcan::read_fd(Handle handle, TPCANMsgFD* message, std::uint64_t* timestamp_us) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_ReadFD")) {
        return *rule;
    }
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    if (message == nullptr) {
        return kIllParamVal;
    }
    run_telemetry(handle, *channel, Clock::now());
    if (channel->queue.empty()) {
        return kQrcvEmpty;
    }
    *message = channel->queue.front().message;
    if (timestamp_us != nullptr) {
        *timestamp_us = channel->queue.front().timestamp_us;
    }
    channel->queue.pop_front();
    channel->signal->update(channel->queue.size(), false);
    return kOk;
}

Status VirtualPcan::write_fd(Handle handle, const TPCANMsgFD* message) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_WriteFD")) {
        return *rule;
    }
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    if (message == nullptr) {
        return kIllParamVal;
    }
    const bool fd = (message->MSGTYPE & kTypeFd) != 0;
    const bool extended = (message->MSGTYPE & kTypeExtended) != 0;
    if (message->DLC > 15 || (!fd && message->DLC > 8) ||
        message->ID > (extended ? kExtendedIdMax : kStandardIdMax) ||
        (message->MSGTYPE & (kTypeEcho | kTypeStatus | kTypeErrFrame)) != 0) {
        return kIllData;
    }
    const auto now = Clock::now();
    const auto stamp = epoch_micros(now);
    run_telemetry(handle, *channel, now);
    if (written_.size() < kQueueLimit) {
        written_.push_back(Written{.channel = handle, .message = *message, .timestamp_us = stamp});
    }
    if (channel->echo) {
        Arrival echo{.message = *message, .timestamp_us = stamp};
        echo.message.MSGTYPE |= kTypeEcho;
        arrive(*channel, echo);
    }
    if (!extended && (message->MSGTYPE & kTypeRtr) == 0) {
        const auto length = fd ? dlc_length(message->DLC) : message->DLC;
        deliver(*channel, modules_[handle].hear(message->ID, std::span(message->DATA, length),
                                                settings_of(*channel), now));
    }
    changed();  // the module may have begun to stream
    return kOk;
}

Status VirtualPcan::filter_messages(Handle handle, std::uint32_t from, std::uint32_t to,
                                    std::uint8_t mode) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_FilterMessages")) {
        return *rule;
    }
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    const bool extended = mode == kModeExtended;
    if ((mode != kModeStandard && !extended) || from > to ||
        to > (extended ? kExtendedIdMax : kStandardIdMax)) {
        return kIllParamVal;
    }
    // The first range replaces an open or closed filter; later ones widen it.
    if (channel->filter != kFilterCustom) {
        channel->ranges.clear();
        channel->filter = kFilterCustom;
    }
    channel->ranges.push_back(Range{.from = from, .to = to, .extended = extended});
    return kOk;
}

Status VirtualPcan::get_value(Handle handle, std::uint8_t parameter, void* buffer,
                              std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_GetValue", parameter)) {
        return *rule;
    }
    const auto put_u32 = [&](std::uint32_t value) {
        if (buffer == nullptr || length < sizeof value) {
            return kIllParamVal;
        }
        std::memcpy(buffer, &value, sizeof value);
        return kOk;
    };
    switch (parameter) {
        case kAttachedChannelsCount:
            return put_u32(static_cast<std::uint32_t>(attached_.size()));
        case kAttachedChannels:
            return fill_attached(buffer, length);
        case kApiVersion:
            if (buffer == nullptr || length == 0) {
                return kIllParamVal;
            }
            copy_text(static_cast<char*>(buffer), length, kApiVersionText);
            return kOk;
        case kReceiveEvent:
        case kAllowEchoFrames:
        case kMessageFilter:
            break;
        default:
            return kIllParamType;
    }
    const Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    switch (parameter) {
        case kReceiveEvent:
            return channel->signal->get(buffer, length);
        case kAllowEchoFrames:
            return put_u32(channel->echo ? 1 : 0);
        default:
            return put_u32(channel->filter);
    }
}

Status VirtualPcan::set_value(Handle handle, std::uint8_t parameter, const void* buffer,
                              std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_SetValue", parameter)) {
        return *rule;
    }
    if (parameter != kReceiveEvent && parameter != kAllowEchoFrames &&
        parameter != kMessageFilter) {
        return kIllParamType;
    }
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return kInitialize;
    }
    if (parameter == kReceiveEvent) {
        const Status status = channel->signal->set(buffer, length);
        if (status == kOk) {
            channel->signal->update(channel->queue.size(), !channel->queue.empty());
        }
        return status;
    }
    std::uint32_t value = 0;
    if (buffer == nullptr || length < sizeof value) {
        return kIllParamVal;
    }
    std::memcpy(&value, buffer, sizeof value);
    if (value != 0 && value != 1) {
        return kIllParamVal;
    }
    if (parameter == kAllowEchoFrames) {
        channel->echo = value == 1;
    } else {
        channel->filter = value == 1 ? kFilterOpen : kFilterClose;
        channel->ranges.clear();
    }
    return kOk;
}

Status VirtualPcan::get_error_text(Status status, std::uint16_t /*language*/, char* buffer) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_GetErrorText")) {
        return *rule;
    }
    const auto text = status_text(status);
    if (buffer == nullptr || !text) {
        return kIllParamVal;
    }
    copy_text(buffer, kErrorTextSize, *text);
    return kOk;
}

// ---- control functions -------------------------------------------------------------------------

void VirtualPcan::reset() {
    std::jthread finished;
    const std::lock_guard lock(mutex_);
    channels_.clear();
    modules_.clear();
    attached_ = default_attached();
    overrides_ = {};
    rules_.clear();
    calls_.clear();
    last_bitrate_.clear();
    written_.clear();
    ++ticker_run_;
    changed();
    finished = std::move(ticker_);
}

void VirtualPcan::add_rule(std::string function, std::optional<std::uint8_t> parameter,
                           Status status, std::optional<std::uint32_t> times) {
    const std::lock_guard lock(mutex_);
    rules_.push_back(Rule{.function = std::move(function),
                          .parameter = parameter,
                          .status = status,
                          .remaining = times});
}

void VirtualPcan::clear_rules() {
    const std::lock_guard lock(mutex_);
    rules_.clear();
}

void VirtualPcan::set_attached(std::vector<AttachedChannel> channels) {
    const std::lock_guard lock(mutex_);
    attached_ = std::move(channels);
}

void VirtualPcan::set_handshake(HandshakeAnswer answer) {
    const std::lock_guard lock(mutex_);
    overrides_.handshake = answer;
}

void VirtualPcan::set_module_id(unsigned module_id) {
    const std::lock_guard lock(mutex_);
    overrides_.module_id = module_id;
}

void VirtualPcan::set_telemetry_hz(unsigned hz) {
    const std::lock_guard lock(mutex_);
    overrides_.telemetry_hz = std::min(hz, kMaxTelemetryHz);
    changed();
}

bool VirtualPcan::module_on_canfd(Handle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = modules_.find(handle);
    return found != modules_.end() && found->second.on_canfd();
}

bool VirtualPcan::queue_receive(Handle handle, const Arrival& arrival) {
    const std::lock_guard lock(mutex_);
    Channel* channel = find(handle);
    if (channel == nullptr) {
        return false;
    }
    arrive(*channel, arrival);
    return true;
}

std::size_t VirtualPcan::waiting(Handle handle) {
    const std::lock_guard lock(mutex_);
    const Channel* channel = find(handle);
    return channel == nullptr ? 0 : channel->queue.size();
}

unsigned VirtualPcan::open_channels() {
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned>(channels_.size());
}

std::string VirtualPcan::last_bitrate() {
    const std::lock_guard lock(mutex_);
    return last_bitrate_;
}

bool VirtualPcan::echo_frames(Handle handle) {
    const std::lock_guard lock(mutex_);
    const Channel* channel = find(handle);
    return channel != nullptr && channel->echo;
}

std::size_t VirtualPcan::call_count(std::string_view function) {
    const std::lock_guard lock(mutex_);
    if (!function.empty()) {
        const auto found = calls_.find(function);
        return found == calls_.end() ? 0 : found->second;
    }
    std::size_t total = 0;
    for (const auto& [name, count] : calls_) {
        total += count;
    }
    return total;
}

std::optional<Written> VirtualPcan::transmitted(std::size_t index) {
    const std::lock_guard lock(mutex_);
    if (index >= written_.size()) {
        return std::nullopt;
    }
    return written_[index];
}

std::size_t VirtualPcan::transmitted_count() {
    const std::lock_guard lock(mutex_);
    return written_.size();
}

// ---- inside ------------------------------------------------------------------------------------

std::optional<Status> VirtualPcan::enter(std::string_view function,
                                         std::optional<std::uint8_t> parameter) {
    auto count = calls_.find(function);
    if (count == calls_.end()) {
        count = calls_.emplace(std::string(function), 0).first;
    }
    ++count->second;
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->function != function ||
            (rule->parameter && parameter && *rule->parameter != *parameter)) {
            continue;
        }
        const Status status = rule->status;
        if (rule->remaining && --*rule->remaining == 0) {
            rules_.erase(std::next(rule).base());
        }
        return status;
    }
    return std::nullopt;
}

VirtualPcan::Channel* VirtualPcan::find(Handle handle) {
    const auto found = channels_.find(handle);
    return found == channels_.end() ? nullptr : &found->second;
}

BoxSettings VirtualPcan::settings_of(const Channel& channel) const {
    return overrides_.applied_to(channel.environment);
}

bool VirtualPcan::accepts(const Channel& channel, const TPCANMsgFD& message) const {
    switch (channel.filter) {
        case kFilterOpen:
            return true;
        case kFilterClose:
            return false;
        default:
            break;
    }
    const bool extended = (message.MSGTYPE & kTypeExtended) != 0;
    return std::any_of(channel.ranges.begin(), channel.ranges.end(), [&](const Range& range) {
        return range.extended == extended && message.ID >= range.from && message.ID <= range.to;
    });
}

void VirtualPcan::arrive(Channel& channel, const Arrival& arrival) {
    if (!accepts(channel, arrival.message)) {
        return;
    }
    if (channel.queue.size() < kQueueLimit) {
        channel.queue.push_back(arrival);
    }
    channel.signal->update(channel.queue.size(), true);
}

void VirtualPcan::deliver(Channel& channel, const std::vector<ModuleFrame>& frames) {
    for (const auto& frame : frames) {
        Arrival arrival{};
        arrival.message.ID = kModuleToHostId;
        arrival.message.MSGTYPE = kTypeFd | kTypeBrs;
        arrival.message.DLC = length_dlc(frame.data.size());
        std::copy(frame.data.begin(), frame.data.end(), arrival.message.DATA);
        arrival.timestamp_us = epoch_micros(frame.time);
        arrive(channel, arrival);
    }
}

void VirtualPcan::run_telemetry(Handle handle, Channel& channel, Clock::time_point now) {
    deliver(channel, modules_[handle].telemetry(settings_of(channel), now));
}

void VirtualPcan::changed() {
    ++generation_;
    changed_.notify_all();
}

void VirtualPcan::start_ticker() {
    if (!ticker_.joinable()) {
        ticker_ = std::jthread([this, run = ++ticker_run_] { tick(run); });
    }
}

// Waits are capped: a wake-up that some thread libraries lose (winpthreads under wine does) then
// costs at most this long, never a hang.
void VirtualPcan::tick(std::uint64_t run) {
    constexpr auto kLongestSleep = std::chrono::milliseconds(20);
    std::unique_lock lock(mutex_);
    while (ticker_run_ == run) {
        const auto now = Clock::now();
        auto wake = now + kLongestSleep;
        for (auto& [handle, channel] : channels_) {
            run_telemetry(handle, channel, now);
            if (const auto due = modules_[handle].next_due(settings_of(channel))) {
                wake = std::min(wake, *due);
            }
        }
        const auto seen = generation_;
        changed_.wait_until(lock, wake, [&] { return generation_ != seen || ticker_run_ != run; });
    }
}

std::jthread VirtualPcan::stop_ticker_if_idle() {
    if (!channels_.empty()) {
        return {};
    }
    ++ticker_run_;
    changed();
    return std::move(ticker_);
}

Status VirtualPcan::fill_attached(void* buffer, std::uint32_t length) const {
    const std::size_t size = attached_.size() * sizeof(TPCANChannelInformation);
    if (buffer == nullptr || length < size) {
        return kIllParamVal;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (const auto& attached : attached_) {
        TPCANChannelInformation info{};
        info.channel_handle = attached.channel;
        info.device_type = kDeviceTypeUsb;
        info.controller_number = attached.controller;
        info.device_features = kFeatureFd;
        copy_text(info.device_name, sizeof info.device_name, attached.device_name);
        info.device_id = attached.device_id;
        info.channel_condition =
            channels_.contains(attached.channel) ? kChannelOccupied : attached.condition;
        std::memcpy(out, &info, sizeof info);
        out += sizeof info;
    }
    return kOk;
}

}  // namespace talo::sim::pcan
