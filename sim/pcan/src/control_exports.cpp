// The talo_pcan_sim_* functions through which tests steer and inspect the library.
#include "export.hpp"

// The control header defines this macro as empty only if it is not defined yet, so this value
// holds for its declarations.
#define TALO_PCAN_SIM_API TALO_SIM_EXPORT
// After the definition above, so that the declarations carry the export attribute.
#include "pcan_sim_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "virtual_pcan.hpp"

namespace {

using talo::sim::Bench;
using talo::sim::BusState;
using talo::sim::Clock;
using talo::sim::HandshakeAnswer;
using talo::sim::SettingOverrides;
using talo::sim::pcan::Arrival;
using talo::sim::pcan::AttachedChannel;
using talo::sim::pcan::PcanChannel;
using talo::sim::pcan::VirtualPcan;
using Controls = VirtualPcan::Controls;

VirtualPcan& library() {
    return VirtualPcan::instance();
}

// Applies one change to the overrides inside control(), which passes in the bench. Settings that
// depend on the current time call control() themselves, because `change` is not given the time.
void override_settings(const std::function<void(SettingOverrides&)>& change) {
    library().control(
        [&](Controls&, Bench& bench, Clock::time_point) { change(bench.overrides()); });
}

// A state set on an initialised channel replaces the environment's bus-off of it.
void set_state(unsigned short channel, BusState state) {
    // Both steps sit in the callback, so a channel that is not initialised keeps the bus-off
    // planned for it. Setting the active state uses up that plan as well.
    library().with_channel(channel, [&](PcanChannel& initialised, Bench& bench) {
        initialised.set_state(state);
        bench.faults().spend_bus_off({0, channel});
    });
}

constexpr unsigned kMaxModuleId = 127;
constexpr unsigned kAwayForever = TALO_PCAN_SIM_AWAY_FOREVER;

}  // namespace

void talo_pcan_sim_reset(void) {
    library().reset();
}

void talo_pcan_sim_set_result(const char* function, int parameter, unsigned int status,
                              unsigned int times) {
    // A null name becomes an empty one, because a std::string must not be built from a null
    // pointer.
    std::string name = function == nullptr ? std::string() : function;
    // Only CAN_GetValue and CAN_SetValue have a parameter to narrow a rule to.
    std::string key;
    // The key is the parameter in decimal: CAN_GetValue with 5 gives "5". It stays empty for
    // TALO_PCAN_SIM_ANY_PARAMETER, and for any other function whatever parameter is passed, so
    // that the rule is not narrowed.
    if (parameter >= 0 && parameter <= 0xFF && (name == "CAN_GetValue" || name == "CAN_SetValue")) {
        key = std::to_string(parameter);
    }
    library().control([&](Controls&, Bench& bench, Clock::time_point) {
        // No count means the rule does not wear out; 3 means it serves three matching calls.
        bench.rules().add(std::move(name), std::move(key), status,
                          times == 0 ? std::nullopt : std::optional<std::uint32_t>(times));
    });
}

void talo_pcan_sim_clear_results(void) {
    library().control([](Controls&, Bench& bench, Clock::time_point) { bench.rules().clear(); });
}

void talo_pcan_sim_set_attached(const talo_pcan_sim_attached* channels, size_t count) {
    std::vector<AttachedChannel> attached;
    // A null list is read as an empty one whatever `count` says, so it means no channel attached.
    for (size_t i = 0; channels != nullptr && i < count; ++i) {
        const auto& channel = channels[i];
        // The name is copied into a std::string here, so the caller may release its strings after
        // the call.
        attached.push_back(AttachedChannel{
            .channel = channel.channel,
            .controller = channel.controller,
            .device_id = channel.device_id,
            .condition = channel.condition,
            .device_name = channel.device_name != nullptr ? channel.device_name
                                                          : talo::sim::pcan::kDefaultDeviceName,
        });
    }
    library().control([&](Controls& controls, Bench&, Clock::time_point) {
        controls.attached = std::move(attached);
    });
}

void talo_pcan_sim_set_handshake(int answer) {
    switch (answer) {
        case TALO_PCAN_SIM_HANDSHAKE_ACCEPT:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::accept; });
            break;
        case TALO_PCAN_SIM_HANDSHAKE_REFUSE:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::refuse; });
            break;
        case TALO_PCAN_SIM_HANDSHAKE_SILENT:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::silent; });
            break;
        default:
            break;
    }
}

void talo_pcan_sim_set_module_id(unsigned int module_id) {
    // 0 and 128 change nothing: an ID set earlier stays in force.
    if (module_id >= 1 && module_id <= kMaxModuleId) {
        override_settings([&](SettingOverrides& overrides) { overrides.module_id = module_id; });
    }
}

void talo_pcan_sim_set_telemetry_hz(unsigned int frames_per_second) {
    override_settings([&](SettingOverrides& overrides) {
        // A rate that is too high is lowered to the limit, not ignored as a bad module ID is. 0
        // passes through and stops telemetry.
        overrides.telemetry_hz = std::min(frames_per_second, talo::sim::kMaxTelemetryHz);
    });
}

void talo_pcan_sim_unplug_for(unsigned int away_ms) {
    library().control([&](Controls&, Bench& bench, Clock::time_point now) {
        // The end is an absolute time counted from the `now` that control() supplies. The
        // "forever" value must be singled out, or it would be taken as 4294967295 ms, about 49.7
        // days; no end time means that only a reset brings the device back.
        bench.faults().unplug(0, now,
                              away_ms == kAwayForever
                                  ? std::nullopt
                                  : std::optional(now + std::chrono::milliseconds(away_ms)));
    });
}

void talo_pcan_sim_set_bus_off(unsigned short channel) {
    set_state(channel, BusState::bus_off);
}

void talo_pcan_sim_set_bus_state(unsigned short channel, int state) {
    // The integers of the C interface are mapped one by one instead of cast, so an unknown number
    // never becomes a BusState.
    switch (state) {
        case TALO_PCAN_SIM_BUS_ACTIVE:
            set_state(channel, BusState::active);
            break;
        case TALO_PCAN_SIM_BUS_WARNING:
            set_state(channel, BusState::warning);
            break;
        case TALO_PCAN_SIM_BUS_PASSIVE:
            set_state(channel, BusState::passive);
            break;
        case TALO_PCAN_SIM_BUS_OFF:
            set_state(channel, BusState::bus_off);
            break;
        default:
            break;
    }
}

void talo_pcan_sim_set_nobody_on_bus(int nobody) {
    // Any nonzero value counts as 1.
    override_settings([&](SettingOverrides& overrides) { overrides.nobody_on_bus = nobody != 0; });
}

void talo_pcan_sim_set_module_ready_after(unsigned int ms) {
    library().control([&](Controls&, Bench& bench, Clock::time_point now) {
        // Stored as a point in time, not as a duration: 500 means ready half a second after this
        // call, and 0 gives `now`, which is ready at once. A later call replaces the earlier time.
        bench.faults().set_module_ready_at(now + std::chrono::milliseconds(ms));
    });
}

int talo_pcan_sim_module_on_canfd(unsigned short channel) {
    return library().module_on_canfd(channel) ? 1 : 0;
}

int talo_pcan_sim_queue_receive(const talo_pcan_sim_message* message) {
    if (message == nullptr) {
        return 0;
    }
    // The arrival does not carry the channel handle; that only selects the channel below.
    Arrival arrival{};
    arrival.message.ID = message->id;
    arrival.message.MSGTYPE = message->msgtype;
    arrival.message.DLC = message->dlc;
    // All 64 bytes are copied whatever the DLC says, so the length code and the data need not
    // agree.
    std::memcpy(arrival.message.DATA, message->data, sizeof arrival.message.DATA);
    arrival.timestamp_us = message->timestamp_us;
    // The result tells whether the channel was initialised, not whether the message was queued:
    // one stopped by the filter still gives 1.
    const bool initialised = library().with_channel(
        message->channel, [&](PcanChannel& channel, Bench&) { channel.arrive(arrival); });
    return initialised ? 1 : 0;
}

size_t talo_pcan_sim_waiting(unsigned short channel) {
    return library().waiting(channel);
}

unsigned int talo_pcan_sim_open_channels(void) {
    return library().open_channels();
}

size_t talo_pcan_sim_last_bitrate(char* buffer, size_t size) {
    // Held in a local string, so the bytes copied and the length returned belong to the same text
    // even if another thread initialises a channel meanwhile.
    const std::string text = library().last_bitrate();
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the NUL. With a text of 100 characters and size 10, 9 characters
        // and the NUL are written and 100 is returned, so a result of `size` or more means the
        // text was cut. A null buffer just yields the length.
        const auto length = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return text.size();
}

int talo_pcan_sim_echo_frames(unsigned short channel) {
    return library().echo_frames(channel) ? 1 : 0;
}

size_t talo_pcan_sim_call_count(const char* function) {
    // Null becomes the empty name, which CallCounts::count takes as the sum over all functions.
    return library().call_count(function == nullptr ? "" : function);
}

size_t talo_pcan_sim_transmitted_count(void) {
    return library().transmitted_count();
}

int talo_pcan_sim_transmitted(size_t index, talo_pcan_sim_message* message) {
    const auto written = library().transmitted(index);
    // On failure `message` is left as it was; it is cleared and filled only once the written
    // message is known to exist.
    if (!written || message == nullptr) {
        return 0;
    }
    *message = talo_pcan_sim_message{};
    message->channel = written->channel;
    message->id = written->message.ID;
    message->msgtype = written->message.MSGTYPE;
    message->dlc = written->message.DLC;
    // The whole array is handed back, including bytes beyond the length that the DLC stands for.
    std::memcpy(message->data, written->message.DATA, sizeof message->data);
    message->timestamp_us = written->timestamp_us;
    return 1;
}
