/*
 * Answers the PCAN-Basic calls from simulated state under one mutex. A library call first passes
 * enter, where due faults strike, the call is counted and a rule may decide its result; calls that
 * need an open channel then go through find and refusal. A written message is logged, echoed and
 * heard by the channel's module, whose answers land in the receive queue that read_fd empties. A
 * ticker thread runs while channels are open and adds telemetry as it falls due. It needs the
 * mutex to end, so whoever stops it must release the mutex before joining it.
 */
#include "virtual_pcan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "bitrate_text.hpp"
#include "status_texts.hpp"

namespace talo::sim::pcan {

namespace {

constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;
constexpr std::size_t kErrorTextSize = 256;
constexpr std::string_view kApiVersionText = "4.6.0.0";
constexpr std::string_view kDefaultDeviceName = "PCAN-USB Pro FD";

// The index is the DLC code, the value its length in bytes. The lengths must stay in ascending
// order, because length_dlc searches them with a binary search.
constexpr std::array<std::size_t, 16> kDlcLengths{0, 1,  2,  3,  4,  5,  6,  7,
                                                  8, 12, 16, 20, 24, 32, 48, 64};

bool is_usb_channel(Handle channel) {
    return (channel >= 0x51 && channel <= 0x58) || (channel >= 0x509 && channel <= 0x510);
}

// Both entries carry the same device id and differ in their controller number, so detection sees
// one device with two channels.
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

void copy_text(char* buffer, std::size_t size, std::string_view text) {
    const auto length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

std::size_t dlc_length(std::uint8_t dlc) {
    // Codes above 15 are read as 15, so the index stays within the table.
    return kDlcLengths[std::min<std::size_t>(dlc, kDlcLengths.size() - 1)];
}

std::uint8_t length_dlc(std::size_t length) {
    // The first length that is not smaller wins: 13 bytes finds 16 and gives code 10. Beyond 64
    // the search runs off the end, and the result is held at 15.
    const auto code = std::lower_bound(kDlcLengths.begin(), kDlcLengths.end(), length);
    return static_cast<std::uint8_t>(
        std::min<std::ptrdiff_t>(code - kDlcLengths.begin(), kDlcLengths.size() - 1));
}

std::uint64_t epoch_micros(Clock::time_point time) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    // Both origins are taken once, at the first call, and kept. Later times are only offset from
    // them, so a change of the system clock does not make timestamps jump; a time 2.5 s after the
    // origin is always the epoch origin plus 2,500,000.
    static const auto steady_origin = Clock::now();
    static const auto epoch_origin =
        duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(
        (epoch_origin + duration_cast<microseconds>(time - steady_origin)).count());
}

// The instance is never destroyed, not even at exit: the ticker may still run then, and nothing
// may unload the state it uses.
VirtualPcan& VirtualPcan::instance() {
    // A union does not destroy its member by itself and the destructor's body is empty, so
    // ~VirtualPcan does not run. The local static is still constructed just once when several
    // threads make the first call together.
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
    // A channel lost with its device stays in the map, so the host has to uninitialize it before
    // it can open the handle again.
    if (channels_.contains(handle)) {
        return kInitialize;
    }
    const auto now = Clock::now();
    if (faults_.away(now)) {
        return kIllHw;
    }
    if (bitrate == nullptr || !valid_bitrate(bitrate)) {
        return kIllParamVal;
    }
    // The environment is read anew at each initialisation and stays with the channel; settings_of
    // lays the overrides over it at each use.
    channels_.try_emplace(handle, settings_from_environment());
    // The module outlives the channel: uninitialize leaves it in modules_, so a reopened channel
    // meets the same module with only its telemetry restarted.
    modules_[handle].restart_telemetry();
    faults_.initialized(handle, now);
    last_bitrate_ = bitrate;
    start_ticker();
    // A ticker that already runs for another channel may be asleep; this wakes it to take the new
    // channel into account.
    changed();
    return kOk;
}

Status VirtualPcan::uninitialize(Handle handle) {
    // Declared before the lock guard so that it is destroyed after it. The join then happens with
    // the mutex free; joining under the lock would deadlock with the ticker, which needs the mutex
    // to see that its run is over.
    std::jthread finished;  // joined after the lock is let go
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_Uninitialize")) {
        return *rule;
    }
    // Closing all channels succeeds even when none is open, while closing a single one that is not
    // open is refused.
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
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    channel->reset();
    return kOk;
}

Status VirtualPcan::get_status(Handle handle) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_GetStatus")) {
        return *rule;
    }
    const PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    return channel->status();
}

Status VirtualPcan::read_fd(Handle handle, TPCANMsgFD* message, std::uint64_t* timestamp_us) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_ReadFD")) {
        return *rule;
    }
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    // Checked before the queue is touched, so a call without a place for the message does not lose
    // one.
    if (message == nullptr) {
        return kIllParamVal;
    }
    // Telemetry that is due by now is queued first, so a read does not depend on the ticker having
    // woken in time.
    run_telemetry(handle, *channel, Clock::now());
    const auto oldest = channel->take();
    if (!oldest) {
        return kQrcvEmpty;
    }
    *message = oldest->message;
    if (timestamp_us != nullptr) {
        *timestamp_us = oldest->timestamp_us;
    }
    return kOk;
}

Status VirtualPcan::write_fd(Handle handle, const TPCANMsgFD* message) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_WriteFD")) {
        return *rule;
    }
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    if (message == nullptr) {
        return kIllParamVal;
    }
    const bool fd = (message->MSGTYPE & kTypeFd) != 0;
    const bool extended = (message->MSGTYPE & kTypeExtended) != 0;
    // The ID limit depends on the frame type: 0x800 is refused as a standard ID but accepted with
    // kTypeExtended. DLC codes 9 to 15 need kTypeFd. Echo, status and error frames are things a
    // host receives, so it cannot write them.
    if (message->DLC > 15 || (!fd && message->DLC > 8) ||
        message->ID > (extended ? kExtendedIdMax : kStandardIdMax) ||
        (message->MSGTYPE & (kTypeEcho | kTypeStatus | kTypeErrFrame)) != 0) {
        return kIllData;
    }
    if (channel->bus_off()) {
        return kBusOff;
    }
    const auto now = Clock::now();
    const auto stamp = epoch_micros(now);
    // Frames that fell due before this write are queued ahead of its echo and of the module's
    // answer, which keeps the queue in time order.
    run_telemetry(handle, *channel, now);
    // Once the log holds kQueueLimit messages it stops growing; later messages are still sent but
    // no longer recorded.
    if (written_.size() < kQueueLimit) {
        written_.push_back(Written{.channel = handle, .message = *message, .timestamp_us = stamp});
    }
    if (settings_of(*channel).nobody_on_bus) {
        // Nobody acknowledges it: no echo comes back, and the controller's retries leave it
        // error passive.
        channel->unacknowledged();
        return kOk;
    }
    if (channel->echo()) {
        Arrival echo{.message = *message, .timestamp_us = stamp};
        echo.message.MSGTYPE |= kTypeEcho;
        channel->arrive(echo);
    }
    // The module hears standard data frames only. Extended and remote frames, and those written
    // before the module is ready, are still logged and echoed but get no answer.
    if (!extended && (message->MSGTYPE & kTypeRtr) == 0 && faults_.module_ready(now)) {
        // For an FD frame the DLC is a code, not a length: DLC 9 means 12 bytes of data.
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
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    const bool extended = mode == kModeExtended;
    // The range is inclusive at both ends, so from == to lets a single ID through, and 0x7FF is
    // the highest end a standard range may have.
    if ((mode != kModeStandard && !extended) || from > to ||
        to > (extended ? kExtendedIdMax : kStandardIdMax)) {
        return kIllParamVal;
    }
    channel->add_range(from, to, extended);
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
    // The first switch answers what concerns the whole library, so the handle is ignored there and
    // no channel need be open. The three parameters that break out of it belong to a channel and
    // are answered by the second switch.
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
    const PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    switch (parameter) {
        case kReceiveEvent:
            return channel->receive_event(buffer, length);
        case kAllowEchoFrames:
            return put_u32(channel->echo() ? 1 : 0);
        default:
            return put_u32(channel->filter());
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
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    // Passed on before the 32-bit check below, because the receive event has a size of its own on
    // each platform and ReceiveSignal checks it.
    if (parameter == kReceiveEvent) {
        return channel->set_receive_event(buffer, length);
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
        channel->set_echo(value == 1);
    } else {
        channel->set_filter_open(value == 1);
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
    // The interface passes no length, so the host's buffer must hold 256 bytes. A combined text
    // longer than 255 characters is cut.
    copy_text(buffer, kErrorTextSize, *text);
    return kOk;
}

// ---- control functions -------------------------------------------------------------------------

void VirtualPcan::reset() {
    // As in uninitialize, declared ahead of the lock so that the old ticker is joined after the
    // mutex is released.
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
    faults_.reset();
    // Moving the run on ends the old ticker's loop, and changed() wakes it from its wait so that
    // the join is short.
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
    // The rate is capped at kMaxTelemetryHz, and the wake-up lets the ticker work out its next due
    // time from the new rate.
    overrides_.telemetry_hz = std::min(hz, kMaxTelemetryHz);
    changed();
}

void VirtualPcan::unplug(std::optional<Clock::duration> away) {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    faults_.unplug(now, away);
    // Striking at once marks the open channels as lost before this call returns, instead of at the
    // next library call or tick.
    strike(now);
    changed();
}

void VirtualPcan::set_bus_state(Handle handle, ControllerState state) {
    const std::lock_guard lock(mutex_);
    // Faults already due go first; otherwise a pending bus-off would strike later and overwrite
    // the state set here.
    strike(Clock::now());
    if (PcanChannel* channel = find(handle)) {
        channel->set_state(state);
        if (state == ControllerState::bus_off) {
            faults_.bus_off_set(handle);
        }
    }
}

void VirtualPcan::set_nobody_on_bus(bool nobody) {
    const std::lock_guard lock(mutex_);
    overrides_.nobody_on_bus = nobody;
    changed();
}

void VirtualPcan::set_module_ready_after(Clock::duration delay) {
    const std::lock_guard lock(mutex_);
    faults_.module_ready_at(Clock::now() + delay);
    changed();
}

bool VirtualPcan::module_on_canfd(Handle handle) {
    const std::lock_guard lock(mutex_);
    // Looked up with find, since operator[] would create a module merely by asking. The answer
    // stays available after the channel is closed.
    const auto found = modules_.find(handle);
    return found != modules_.end() && found->second.on_canfd();
}

bool VirtualPcan::queue_receive(Handle handle, const Arrival& arrival) {
    const std::lock_guard lock(mutex_);
    PcanChannel* channel = find(handle);
    // Only an open channel is required: neither refusal nor reaches is asked, so a test can queue
    // a message whatever the faults say.
    if (channel == nullptr) {
        return false;
    }
    channel->arrive(arrival);
    return true;
}

std::size_t VirtualPcan::waiting(Handle handle) {
    const std::lock_guard lock(mutex_);
    const PcanChannel* channel = find(handle);
    return channel == nullptr ? 0 : channel->waiting();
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
    const PcanChannel* channel = find(handle);
    return channel != nullptr && channel->echo();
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
    // Like the other private helpers except tick, this runs with mutex_ already held; std::mutex
    // is not recursive, so taking it again here would hang.
    strike(Clock::now());
    auto count = calls_.find(function);
    if (count == calls_.end()) {
        count = calls_.emplace(std::string(function), 0).first;
    }
    // Counted before the rules are looked at, so call_count includes calls that a rule answers and
    // calls that are refused later.
    ++count->second;
    // The newest matching rule wins. A rule ends the call whatever its status, so one with kOk
    // reports success without the function doing its work.
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->function != function ||
            (rule->parameter && parameter && *rule->parameter != *parameter)) {
            continue;
        }
        const Status status = rule->status;
        // With a count of 2 the rule takes two calls and is erased on the second, after which an
        // older rule for the same function applies again. The status is copied beforehand because
        // the erase destroys the rule.
        if (rule->remaining && --*rule->remaining == 0) {
            // The base of a reverse iterator points one element further on, hence the step with
            // next to erase the rule itself.
            rules_.erase(std::next(rule).base());
        }
        return status;
    }
    return std::nullopt;
}

PcanChannel* VirtualPcan::find(Handle handle) {
    const auto found = channels_.find(handle);
    return found == channels_.end() ? nullptr : &found->second;
}

std::optional<Status> VirtualPcan::refusal(const PcanChannel* channel) {
    if (channel == nullptr) {
        return kInitialize;
    }
    if (channel->lost()) {
        return kIllHw;
    }
    return std::nullopt;
}

void VirtualPcan::strike(Clock::time_point now) {
    if (faults_.pull_struck(now)) {
        for (auto& [handle, channel] : channels_) {
            channel.lose();
        }
    }
    // Handles without an open channel are skipped.
    for (const Handle handle : faults_.bus_offs_struck(now)) {
        if (PcanChannel* channel = find(handle)) {
            channel->set_state(ControllerState::bus_off);
        }
    }
}

bool VirtualPcan::reaches(const PcanChannel& channel, Clock::time_point now) const {
    return !channel.lost() && !channel.bus_off() && faults_.module_ready(now) &&
           !settings_of(channel).nobody_on_bus;
}

BoxSettings VirtualPcan::settings_of(const PcanChannel& channel) const {
    return overrides_.applied_to(channel.environment());
}

void VirtualPcan::deliver(PcanChannel& channel, const std::vector<ModuleFrame>& frames) {
    for (const auto& frame : frames) {
        Arrival arrival{};
        arrival.message.ID = kModuleToHostId;
        arrival.message.MSGTYPE = kTypeFd | kTypeBrs;
        // A length without a code of its own is rounded up, and the bytes after the data stay
        // zero: 13 bytes go out as DLC 10, which is 16 bytes with three zeros at the end.
        arrival.message.DLC = length_dlc(frame.data.size());
        std::copy(frame.data.begin(), frame.data.end(), arrival.message.DATA);
        arrival.timestamp_us = epoch_micros(frame.time);
        channel.arrive(arrival);
    }
}

// The module streams on whatever happens to the channel; what does not reach it is lost.
void VirtualPcan::run_telemetry(Handle handle, PcanChannel& channel, Clock::time_point now) {
    const auto frames = modules_[handle].telemetry(settings_of(channel), now);
    if (reaches(channel, now)) {
        deliver(channel, frames);
    }
}

void VirtualPcan::changed() {
    // Must be called with the mutex held: the count is what tells the ticker a real change from a
    // spurious wake-up.
    ++generation_;
    changed_.notify_all();
}

void VirtualPcan::start_ticker() {
    // One ticker serves all channels. The run number is taken here, under the caller's lock, and
    // the new thread waits in tick until that lock is released.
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
        strike(now);
        // The sleep ends at the earliest due time of all channels: with frames due in 5 ms and 12
        // ms it lasts 5 ms, and with none due within 20 ms it lasts 20 ms.
        auto wake = now + kLongestSleep;
        for (auto& [handle, channel] : channels_) {
            run_telemetry(handle, channel, now);
            if (const auto due = modules_[handle].next_due(settings_of(channel))) {
                wake = std::min(wake, *due);
            }
        }
        // Read while the lock is still held, so no change can slip in between this and the wait,
        // which releases the lock.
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
    // The move leaves ticker_ empty, so start_ticker can begin a new run even before the old
    // thread has been joined; their run numbers differ, so the old one still ends.
    return std::move(ticker_);
}

Status VirtualPcan::fill_attached(void* buffer, std::uint32_t length) const {
    const std::size_t size = attached_.size() * sizeof(TPCANChannelInformation);
    // All or nothing: a buffer too short for the whole list is refused and left untouched, so a
    // host asks for the count first.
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
        // A channel this library has open is reported as occupied, whatever condition set_attached
        // gave it.
        info.channel_condition =
            channels_.contains(attached.channel) ? kChannelOccupied : attached.condition;
        // Each record is built locally and copied as bytes, so the host's buffer needs no
        // alignment.
        std::memcpy(out, &info, sizeof info);
        out += sizeof info;
    }
    return kOk;
}

}  // namespace talo::sim::pcan
