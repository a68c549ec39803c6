#include "virtual_pcan.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bitrate_text.hpp"
#include "parameters.hpp"
#include "pcan_delivery.hpp"
#include "status_texts.hpp"

namespace talo::sim::pcan {

namespace {

constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;
constexpr std::size_t kErrorTextSize = 256;
// The PCAN-USB device, every channel of it, is one device of the bench.
constexpr std::uint32_t kDevice = 0;

bool is_usb_channel(Handle channel) {
    return (channel >= 0x51 && channel <= 0x58) || (channel >= 0x509 && channel <= 0x510);
}

// The rule key of a call: its parameter for CAN_GetValue and CAN_SetValue, none otherwise.
std::string rule_key(std::optional<std::uint8_t> parameter) {
    return parameter ? std::to_string(*parameter) : std::string();
}

}  // namespace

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

VirtualPcan& VirtualPcan::called() {
    auto& library = instance();
    library.bench_.call_cost().hold();
    return library;
}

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
    const auto now = Clock::now();
    if (bench_.away_at_open(kDevice, now)) {
        return kIllHw;
    }
    const auto rates = bitrate == nullptr ? std::nullopt : bitrates_of(bitrate);
    if (!rates) {
        return kIllParamVal;
    }
    bench_.opened(kDevice, now);
    auto& channel =
        channels_.try_emplace(handle, settings_from_environment(), bench_.new_bus(), now)
            .first->second;
    channel.bus().set_rates(*rates);
    bench_.module(key_of(handle)).restart_telemetry();
    bench_.faults().started(key_of(handle), now);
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
    if (channels_.empty()) {
        finished = ticker_.stop();
    }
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
    Delivery delivery(*channel, written_);
    channel->reset(Clock::now(), delivery);
    return kOk;
}

Status VirtualPcan::get_status(Handle handle) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_GetStatus")) {
        return *rule;
    }
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    run_bus(handle, *channel, Clock::now());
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
    if (message == nullptr) {
        return kIllParamVal;
    }
    run_bus(handle, *channel, Clock::now());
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
    if (message->DLC > 15 || (!fd && message->DLC > 8) ||
        message->ID > (extended ? kExtendedIdMax : kStandardIdMax) ||
        (message->MSGTYPE & (kTypeEcho | kTypeStatus | kTypeErrFrame)) != 0) {
        return kIllData;
    }
    const auto now = Clock::now();
    run_bus(handle, *channel, now);
    if (channel->bus_off()) {
        return kBusOff;
    }
    if (!channel->bus().has_room()) {
        return kQxmtFull;
    }
    channel->in_flight().push_back(Written{.channel = handle, .message = *message});
    Delivery delivery(*channel, written_);
    channel->bus().transmit(host_frame(*message), surroundings(handle, *channel, now), now,
                            delivery);
    changed();  // the module may have begun to stream, or a frame waits for the bus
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
    if (!is_channel_parameter(parameter)) {
        return get_library_value(
            parameter, controls_.attached,
            [&](Handle channel) { return channels_.contains(channel); }, buffer, length);
    }
    const PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    return get_channel_value(*channel, parameter, buffer, length);
}

Status VirtualPcan::set_value(Handle handle, std::uint8_t parameter, const void* buffer,
                              std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    if (const auto rule = enter("CAN_SetValue", parameter)) {
        return *rule;
    }
    if (!is_channel_parameter(parameter)) {
        return kIllParamType;
    }
    PcanChannel* channel = find(handle);
    if (const auto refused = refusal(channel)) {
        return *refused;
    }
    return set_channel_value(*channel, parameter, buffer, length);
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

// ---- inside ------------------------------------------------------------------------------------

ChannelKey VirtualPcan::key_of(Handle channel) {
    return {kDevice, channel};
}

std::optional<Status> VirtualPcan::enter(std::string_view function,
                                         std::optional<std::uint8_t> parameter) {
    strike(Clock::now());
    calls_.add(function);
    return bench_.rules().take(function, rule_key(parameter));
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

// A channel initialised before the device was last pulled stays lost through that
// initialisation, even once the device is back.
void VirtualPcan::strike(Clock::time_point now) {
    const auto pulled = bench_.faults().last_pull(kDevice, now);
    for (auto& [handle, channel] : channels_) {
        if (pulled && channel.initialised_at() <= *pulled && !channel.lost()) {
            channel.lose();
        }
        if (bench_.faults().take_bus_off(key_of(handle), now)) {
            channel.set_state(BusState::bus_off);
        }
    }
}

BoxSettings VirtualPcan::settings_of(const PcanChannel& channel) const {
    return bench_.settings(channel.environment());
}

BusSurroundings VirtualPcan::surroundings(Handle handle, const PcanChannel& channel,
                                          Clock::time_point now) {
    return bench_.surroundings(key_of(handle), settings_of(channel), !channel.lost(), now);
}

// The module streams on whatever happens to the channel; what does not reach it is lost.
void VirtualPcan::run_bus(Handle handle, PcanChannel& channel, Clock::time_point now) {
    Delivery delivery(channel, written_);
    channel.bus().run(surroundings(handle, channel, now), now, delivery);
    bench_.log().flush_if_due(now);
}

void VirtualPcan::changed() {
    ticker_.poke();
}

void VirtualPcan::start_ticker() {
    ticker_.start(mutex_, [this](Clock::time_point now) {
        strike(now);
        auto wake = Clock::time_point::max();
        for (auto& [handle, channel] : channels_) {
            run_bus(handle, channel, now);
            if (const auto next = channel.bus().next_event(surroundings(handle, channel, now))) {
                wake = std::min(wake, *next);
            }
        }
        if (const auto flush = bench_.log().flush_due()) {
            wake = std::min(wake, *flush);
        }
        return wake;
    });
}

}  // namespace talo::sim::pcan
