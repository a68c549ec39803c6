// The talo_sim_* functions through which tests steer and inspect the box.
#include "export.hpp"

// After export.hpp, so that the declarations carry the export attribute.
#include "zcan_sim_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "virtual_box.hpp"

namespace {

using talo::sim::Bench;
using talo::sim::BoxChannel;
using talo::sim::BusState;
using talo::sim::Clock;
using talo::sim::HandshakeAnswer;
using talo::sim::SettingOverrides;
using talo::sim::VirtualBox;
using Controls = VirtualBox::Controls;

// There is one box per process, the same one the driver functions reach through
// VirtualBox::called(), so what a test changes here shows in the driver calls that follow. Only
// called() holds the bench's call cost; the control functions skip it.
VirtualBox& box() {
    return VirtualBox::instance();
}

// Driver calls look a rule up by their own name and a key in text: the device index for device
// calls, the channel index for channel calls ("0"), the path for ZCAN_SetValue. An absent `times`
// puts no count on the rule.
void add_rule(std::string function, std::string key, unsigned int value,
              std::optional<std::uint32_t> times) {
    box().control([&](Controls&, Bench& bench, Clock::time_point) {
        // The strings are captured by reference and moved out, so the callback has to run once at
        // most, and before add_rule returns.
        bench.rules().add(std::move(function), std::move(key), value, times);
    });
}

// Overrides belong to the bench, not to a device: a device keeps only the environment read at its
// open, and VirtualBox::settings_of asks the bench again at each use.
void override_settings(const std::function<void(SettingOverrides&)>& change) {
    box().control([&](Controls&, Bench& bench, Clock::time_point) { change(bench.overrides()); });
}

// A std::string must not be built from a null pointer, so null becomes the empty name, which the
// call count and the call log take as every function.
std::string text_or_empty(const char* value) {
    return value == nullptr ? std::string() : value;
}

}  // namespace

void talo_sim_reset(void) {
    box().reset();
}

// A driver call that takes a rule returns its value and skips its work. Opening a device and
// setting up a channel differ: there 0 refuses the call and another value lets it go on.
void talo_sim_set_result(const char* function, unsigned int value) {
    add_rule(text_or_empty(function), {}, value, std::nullopt);
}

void talo_sim_set_result_for(const char* function, const char* key, unsigned int value) {
    add_rule(text_or_empty(function), text_or_empty(key), value, std::nullopt);
}

void talo_sim_set_result_times(const char* function, const char* key, unsigned int value,
                               unsigned int times) {
    add_rule(text_or_empty(function), text_or_empty(key), value, times);
}

// With tries = 3 the rule answering 0 frames gets 2 uses, which leaves the third call to transmit.
// 0 and 1 add no rule, since the first call is then meant to pass; this also keeps tries - 1 from
// wrapping.
void talo_sim_accept_transmit_after(unsigned int tries) {
    if (tries > 1) {
        add_rule("ZCAN_TransmitFD", {}, 0, tries - 1);
    }
}

// Steps queue up: (2, 3) followed by (0, 1) lets three calls accept up to 2 frames each and a
// fourth none. A step with calls = 0 stays in front until cleared, so steps added behind it are
// not reached. Calls answered by a rule use up no step.
void talo_sim_limit_transmit(unsigned int max_frames, unsigned int calls) {
    box().control([&](Controls& controls, Bench&, Clock::time_point) {
        controls.transmit_limits.add(max_frames, calls);
    });
}

// Both are cleared because both shape ZCAN_TransmitFD, the rules first and the limits after them.
// Overrides and faults are left as they are.
void talo_sim_clear_results(void) {
    box().control([](Controls& controls, Bench& bench, Clock::time_point) {
        bench.rules().clear();
        controls.transmit_limits.clear();
    });
}

// Only stored here; VirtualBox::open_device puts it on the calling thread when an open fails.
void talo_sim_set_last_error(unsigned int code) {
    box().control(
        [&](Controls& controls, Bench&, Clock::time_point) { controls.last_error_code = code; });
}

// The device information reports this count in a single byte, so 300 becomes 255. 0 passes
// through, and init_can then accepts channels 0 to 63.
void talo_sim_set_can_num(unsigned int can_num) {
    override_settings(
        [&](SettingOverrides& overrides) { overrides.can_num = std::min(can_num, 255U); });
}

// Null drops the override, and each device reports the serial it got at its open again; an empty
// string is still an override.
void talo_sim_set_serial(const char* serial) {
    const auto value = serial == nullptr ? std::nullopt : std::optional<std::string>(serial);
    box().control([&](Controls& controls, Bench&, Clock::time_point) { controls.serial = value; });
}

// Keeps the low 16 bits, the width of the reported field: 0x12345 becomes 0x2345.
void talo_sim_set_driver_version(unsigned int version) {
    box().control([&](Controls& controls, Bench&, Clock::time_point) {
        controls.driver_version = static_cast<std::uint16_t>(version);
    });
}

// read_channel_error combines this with the bits of the controller's state by OR, so it adds to
// them and 0 leaves them alone.
void talo_sim_set_channel_error(unsigned int error_code) {
    box().control([&](Controls& controls, Bench&, Clock::time_point) {
        controls.channel_error = error_code;
    });
}

void talo_sim_unplug(unsigned int device_index) {
    box().control([&](Controls&, Bench& bench, Clock::time_point now) {
        bench.faults().unplug(device_index, now, std::nullopt);
    });
}

// Start and end come from the same `now`, so the absence lasts exactly away_ms.
void talo_sim_unplug_for(unsigned int device_index, unsigned int away_ms) {
    box().control([&](Controls&, Bench& bench, Clock::time_point now) {
        bench.faults().unplug(device_index, now, now + std::chrono::milliseconds(away_ms));
    });
}

void talo_sim_replug(unsigned int device_index) {
    box().control(
        [&](Controls&, Bench& bench, Clock::time_point) { bench.faults().replug(device_index); });
}

// Gives no result; a test that must know whether the channel was open can use
// talo_sim_set_bus_state, which returns it.
void talo_sim_set_bus_off(unsigned int device_index, unsigned int channel) {
    box().with_open_channel(device_index, channel, [&](BoxChannel& open, Bench& bench) {
        open.bus.controller().go_bus_off();
        bench.faults().spend_bus_off({device_index, channel});
    });
}

// Returns 1 when the state was set, 0 for an unknown state or when no such channel is open. The
// state is checked first, so an unknown one never reaches the box.
int talo_sim_set_bus_state(unsigned int device_index, unsigned int channel, int state,
                           unsigned int tx_errors, unsigned int rx_errors) {
    std::optional<BusState> kind;
    switch (state) {
        case TALO_SIM_BUS_ACTIVE:
            kind = BusState::active;
            break;
        case TALO_SIM_BUS_WARNING:
            kind = BusState::warning;
            break;
        case TALO_SIM_BUS_PASSIVE:
            kind = BusState::passive;
            break;
        case TALO_SIM_BUS_OFF:
            kind = BusState::bus_off;
            break;
        default:
            return 0;
    }
    // Past the switch `kind` always holds a value, because the default case has returned.
    const bool done =
        box().with_open_channel(device_index, channel, [&](BoxChannel& open, Bench& bench) {
            // The counters show through ZCAN_ReadChannelStatus, the state through
            // ZCAN_ReadChannelErrInfo.
            open.bus.controller().set(*kind, tx_errors, rx_errors);
            bench.faults().spend_bus_off({device_index, channel});
        });
    return done ? 1 : 0;
}

// 0 is an override too: it puts a module on the bus even when TALO_SIM_NOBODY_ON_BUS is 1.
void talo_sim_set_nobody_on_bus(int nobody) {
    override_settings([&](SettingOverrides& overrides) { overrides.nobody_on_bus = nobody != 0; });
}

void talo_sim_set_handshake(int answer) {
    switch (answer) {
        case TALO_SIM_HANDSHAKE_ACCEPT:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::accept; });
            break;
        case TALO_SIM_HANDSHAKE_REFUSE:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::refuse; });
            break;
        case TALO_SIM_HANDSHAKE_SILENT:
            override_settings(
                [](SettingOverrides& overrides) { overrides.handshake = HandshakeAnswer::silent; });
            break;
        // An unknown answer keeps the handshake as it was.
        default:
            break;
    }
}

// Values outside 1 to 127 are ignored, not clamped: after 5, a call with 128 leaves 5 in force.
void talo_sim_set_module_id(unsigned int module_id) {
    if (module_id >= 1 && module_id <= 127) {
        override_settings([&](SettingOverrides& overrides) { overrides.module_id = module_id; });
    }
}

// Clamped, unlike the module id: 20,000 becomes 10,000.
void talo_sim_set_telemetry_hz(unsigned int frames_per_second) {
    override_settings([&](SettingOverrides& overrides) {
        overrides.telemetry_hz = std::min(frames_per_second, talo::sim::kMaxTelemetryHz);
    });
}

// Counts from this call, while the environment's delay counts from the first open.
void talo_sim_set_module_ready_after(unsigned int ms) {
    box().control([&](Controls&, Bench& bench, Clock::time_point now) {
        bench.faults().set_module_ready_at(now + std::chrono::milliseconds(ms));
    });
}

void talo_sim_power_cycle(unsigned int off_ms) {
    box().control([&](Controls&, Bench& bench, Clock::time_point now) {
        // The cut is recorded before module_ready is asked, so that the question is put with the
        // power already off.
        bench.faults().cut_power(
            talo::sim::PowerCut{.from = now, .until = now + std::chrono::milliseconds(off_ms)});
        bench.module_ready(now);  // the modules lose what they held at once
    });
}

int talo_sim_module_on_canfd(unsigned int device_index, unsigned int channel) {
    return box().module_on_canfd(device_index, channel) ? 1 : 0;
}

// Goes straight into the channel's queue, past the simulated bus, with the timestamp the test
// gave. Returns 0 for a null frame or a channel that is not open.
int talo_sim_queue_receive(const talo_sim_frame* frame) {
    if (frame == nullptr) {
        return 0;
    }
    talo::sim::ZCAN_RECEIVE_FD_DATA record{};
    record.frame.can_id = frame->can_id;
    record.frame.len = frame->len;
    record.frame.flags = frame->flags;
    // Copies the whole data field whatever `len` says, so frame->data must be at least as large as
    // the record's.
    std::memcpy(record.frame.data, frame->data, sizeof record.frame.data);
    record.timestamp = frame->timestamp_us;
    const bool queued = box().with_open_channel(
        frame->device_index, frame->channel, [&](BoxChannel& open, Bench&) { open.push(record); });
    return queued ? 1 : 0;
}

unsigned int talo_sim_open_devices(void) {
    return box().open_devices();
}

unsigned int talo_sim_open_channels(void) {
    return box().open_channels();
}

size_t talo_sim_call_count(const char* function) {
    return box().call_count(text_or_empty(function));
}

// Returns the full length of the log, not what was copied, so a caller can ask with a null buffer
// first and then bring length + 1 bytes. With size 4 and the log "ABCDE\n" the buffer gets "ABC"
// and its terminator, and the result is 6.
size_t talo_sim_call_log(const char* function, char* buffer, size_t size) {
    const auto log = box().call_log(text_or_empty(function));
    if (buffer != nullptr && size > 0) {
        const auto length = std::min(log.size(), size - 1);
        std::memcpy(buffer, log.data(), length);
        buffer[length] = '\0';
    }
    return log.size();
}

size_t talo_sim_transmitted_count(void) {
    return box().transmitted_count();
}

// Returns 0 and leaves `frame` untouched when there is no sent frame at `index`. Otherwise the
// frame is zeroed before it is filled, so nothing of its earlier content remains.
int talo_sim_transmitted(size_t index, talo_sim_frame* frame) {
    const auto sent = box().transmitted(index);
    if (!sent || frame == nullptr) {
        return 0;
    }
    *frame = talo_sim_frame{};
    frame->device_index = sent->device_index;
    frame->channel = sent->channel;
    frame->can_id = sent->frame.can_id;
    frame->len = sent->frame.len;
    frame->flags = sent->frame.flags;
    std::memcpy(frame->data, sent->frame.data, sizeof frame->data);
    frame->transmit_type = sent->transmit_type;
    frame->timestamp_us = sent->timestamp_us;
    return 1;
}

void talo_sim_clear_logs(void) {
    box().clear_logs();
}
