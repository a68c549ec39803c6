#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fault_schedule.hpp"
#include "pcan_channel.hpp"
#include "pcan_records.hpp"
#include "servo_module.hpp"
#include "settings.hpp"

namespace talo::sim::pcan {

// A message the host wrote, on which channel and when.
struct Written {
    Handle channel = 0;
    TPCANMsgFD message{};
    std::uint64_t timestamp_us = 0;
};

// One channel that detection reports.
struct AttachedChannel {
    Handle channel = 0;
    std::uint8_t controller = 0;
    std::uint32_t device_id = 0;
    std::uint32_t condition = kChannelAvailable;
    std::string device_name;
};

// A whole PCAN-Basic library: its channels, the module on every channel's bus, the result rules,
// the faults of a real bench and the logs. One instance per loaded library; every member takes
// the one lock, so the library functions and the control functions may be called from any
// thread. While a channel is initialised, a thread of the library's own delivers telemetry as it
// falls due and signals the receive events, as a device does.
class VirtualPcan {
public:
    static VirtualPcan& instance();

    // The library functions, one for one.
    Status initialize_fd(Handle channel, const char* bitrate);
    Status uninitialize(Handle channel);
    Status reset_channel(Handle channel);
    Status get_status(Handle channel);
    Status read_fd(Handle channel, TPCANMsgFD* message, std::uint64_t* timestamp_us);
    Status write_fd(Handle channel, const TPCANMsgFD* message);
    Status filter_messages(Handle channel, std::uint32_t from, std::uint32_t to, std::uint8_t mode);
    Status get_value(Handle channel, std::uint8_t parameter, void* buffer, std::uint32_t length);
    Status set_value(Handle channel, std::uint8_t parameter, const void* buffer,
                     std::uint32_t length);
    Status get_error_text(Status status, std::uint16_t language, char* buffer);

    // The control functions.
    void reset();
    // `parameter` absent: any; `times` absent: for good.
    void add_rule(std::string function, std::optional<std::uint8_t> parameter, Status status,
                  std::optional<std::uint32_t> times);
    void clear_rules();
    void set_attached(std::vector<AttachedChannel> channels);
    void set_handshake(HandshakeAnswer answer);
    void set_module_id(unsigned module_id);
    void set_telemetry_hz(unsigned hz);
    // The device is pulled now and back after `away` (absent: not before reset).
    void unplug(std::optional<Clock::duration> away);
    // No effect on a channel that is not initialised.
    void set_bus_state(Handle channel, ControllerState state);
    void set_nobody_on_bus(bool nobody);
    void set_module_ready_after(Clock::duration delay);
    bool module_on_canfd(Handle channel);
    // False when the channel is not initialised.
    bool queue_receive(Handle channel, const Arrival& arrival);
    std::size_t waiting(Handle channel);
    unsigned open_channels();
    std::string last_bitrate();
    bool echo_frames(Handle channel);
    // Calls of `function`, of every function when it is empty.
    std::size_t call_count(std::string_view function);
    std::optional<Written> transmitted(std::size_t index);
    std::size_t transmitted_count();

private:
    struct Rule {
        std::string function;
        std::optional<std::uint8_t> parameter;
        Status status = kOk;
        std::optional<std::uint32_t> remaining;
    };

    VirtualPcan();

    // Applies the faults that have struck by now, counts the call and returns the status of the
    // rule that takes it, if one does.
    std::optional<Status> enter(std::string_view function,
                                std::optional<std::uint8_t> parameter = std::nullopt);
    PcanChannel* find(Handle channel);
    // Why a call cannot use the channel: not initialised, or lost with its device.
    static std::optional<Status> refusal(const PcanChannel* channel);
    // Applies to the channels the faults that have struck by `now`.
    void strike(Clock::time_point now);
    // Whether the module's frames reach the channel at `now`.
    bool reaches(const PcanChannel& channel, Clock::time_point now) const;
    BoxSettings settings_of(const PcanChannel& channel) const;
    void deliver(PcanChannel& channel, const std::vector<ModuleFrame>& frames);
    void run_telemetry(Handle handle, PcanChannel& channel, Clock::time_point now);
    void changed();
    // The ticker's loop; it ends once ticker_run_ is no longer `run`.
    void tick(std::uint64_t run);
    void start_ticker();
    // The ticker, handed over so that the caller joins it after letting go of the lock.
    std::jthread stop_ticker_if_idle();
    Status fill_attached(void* buffer, std::uint32_t length) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::jthread ticker_;           // joins when it goes; stopped through ticker_run_ alone
    std::uint64_t ticker_run_ = 0;  // the run the ticker belongs to; moved on to stop it
    std::map<Handle, PcanChannel> channels_;
    std::map<Handle, ServoModule> modules_;
    std::vector<AttachedChannel> attached_;
    SettingOverrides overrides_;
    std::vector<Rule> rules_;
    std::map<std::string, std::size_t, std::less<>> calls_;
    std::string last_bitrate_;
    std::vector<Written> written_;
    FaultSchedule faults_;
};

// Microseconds since the Unix epoch of a time of the steady clock.
std::uint64_t epoch_micros(Clock::time_point time);

// The payload length of a DLC code of an FD message, and the code of a length (the next larger
// one for a length no code has).
std::size_t dlc_length(std::uint8_t dlc);
std::uint8_t length_dlc(std::size_t length);

}  // namespace talo::sim::pcan
