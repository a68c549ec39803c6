#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pcan_records.hpp"
#include "receive_signal.hpp"
#include "servo_module.hpp"
#include "settings.hpp"

namespace talo::sim::pcan {

inline constexpr std::size_t kQueueLimit = 32768;

// A message on its way to the host, and when it arrived (µs since the Unix epoch).
struct Arrival {
    TPCANMsgFD message{};
    std::uint64_t timestamp_us = 0;
};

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

// A whole PCAN-Basic library: its channels, the module on every channel's bus, the result rules
// and the logs. One instance per loaded library; every member takes the one lock, so the library
// functions and the control functions may be called from any thread. While a channel is
// initialised, a thread of the library's own delivers telemetry as it falls due and signals the
// receive events, as a device does.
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
    struct Range {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        bool extended = false;
    };
    struct Channel {
        BoxSettings environment;
        std::unique_ptr<ReceiveSignal> signal;
        std::deque<Arrival> queue;
        bool echo = false;
        std::uint32_t filter = kFilterOpen;
        std::vector<Range> ranges;
    };
    struct Rule {
        std::string function;
        std::optional<std::uint8_t> parameter;
        Status status = kOk;
        std::optional<std::uint32_t> remaining;
    };

    VirtualPcan();

    // Counts the call and returns the status of the rule that takes it, if one does.
    std::optional<Status> enter(std::string_view function,
                                std::optional<std::uint8_t> parameter = std::nullopt);
    Channel* find(Handle channel);
    BoxSettings settings_of(const Channel& channel) const;
    bool accepts(const Channel& channel, const TPCANMsgFD& message) const;
    // A message arrives from the bus: filtered, queued, announced.
    void arrive(Channel& channel, const Arrival& arrival);
    void deliver(Channel& channel, const std::vector<ModuleFrame>& frames);
    void run_telemetry(Handle handle, Channel& channel, Clock::time_point now);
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
    std::map<Handle, Channel> channels_;
    std::map<Handle, ServoModule> modules_;
    std::vector<AttachedChannel> attached_;
    SettingOverrides overrides_;
    std::vector<Rule> rules_;
    std::map<std::string, std::size_t, std::less<>> calls_;
    std::string last_bitrate_;
    std::vector<Written> written_;
};

// Microseconds since the Unix epoch of a time of the steady clock.
std::uint64_t epoch_micros(Clock::time_point time);

// The payload length of a DLC code of an FD message, and the code of a length (the next larger
// one for a length no code has).
std::size_t dlc_length(std::uint8_t dlc);
std::uint8_t length_dlc(std::size_t length);

}  // namespace talo::sim::pcan
