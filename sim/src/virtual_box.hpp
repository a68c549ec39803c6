#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "box_faults.hpp"
#include "bus_controller.hpp"
#include "call_log_file.hpp"
#include "servo_module.hpp"
#include "settings.hpp"
#include "zcan_records.hpp"

namespace talo::sim {

// A frame the box accepted from the host, where it went and when.
struct SentFrame {
    std::uint32_t device_index = 0;
    std::uint32_t channel = 0;
    ZCAN_CANFD_FRAME frame{};
    std::uint32_t transmit_type = 0;
    std::uint64_t timestamp_us = 0;
};

inline constexpr std::size_t kLogLimit = 100'000;
inline constexpr std::size_t kReceiveQueueLimit = 10'000;
inline constexpr std::int32_t kLongestWaitMs = 5'000;
inline constexpr std::uint16_t kDefaultDriverVersion = 0x0102;  // V1.02

// The whole virtual box: its devices and channels, the module on every channel's bus, the
// result rules and the logs. One instance per loaded library; every member takes its one lock,
// so the driver functions and the control functions may be called from any thread.
class VirtualBox {
public:
    static VirtualBox& instance();

    // The driver functions, one for one; bad handles are answered, never trusted.
    void* open_device(std::uint32_t type, std::uint32_t index, std::uint32_t reserved);
    std::uint32_t close_device(void* device);
    std::uint32_t get_device_info(void* device, ZCAN_DEVICE_INFO* info);
    std::uint32_t is_device_online(void* device);
    std::uint32_t set_value(void* device, const char* path, const char* value);
    // A (device, channel, value) setting call such as ZCAN_SetAbitBaud, named by `function`.
    std::uint32_t set_channel_value(std::string_view function, void* device, std::uint32_t channel,
                                    std::uint32_t value);
    void* init_can(void* device, std::uint32_t channel, const ZCAN_CHANNEL_INIT_CONFIG* config);
    std::uint32_t start_can(void* channel);
    std::uint32_t reset_can(void* channel);
    std::uint32_t clear_buffer(void* channel);
    std::uint32_t read_channel_error(void* channel, ZCAN_CHANNEL_ERR_INFO* info);
    std::uint32_t read_channel_status(void* channel, ZCAN_CHANNEL_STATUS* status);
    std::uint32_t transmit(void* channel, const ZCAN_TRANSMIT_FD_DATA* records,
                           std::uint32_t count);
    std::uint32_t receive(void* channel, ZCAN_RECEIVE_FD_DATA* records, std::uint32_t capacity,
                          std::int32_t wait_ms);

    // The control functions.
    void reset();
    // `times` absent: for good.
    void add_rule(std::string function, std::string key, std::uint32_t value,
                  std::optional<std::uint32_t> times);
    void clear_rules();
    // The next `calls` transmit calls (absent: every later one) accept at most `max_frames`.
    void limit_transmit(std::uint32_t max_frames, std::optional<std::uint32_t> calls);
    void set_last_error_code(std::uint32_t code);
    void set_serial(std::optional<std::string> serial);
    void set_driver_version(std::uint16_t version);
    void set_channel_error(std::uint32_t error_code);
    void set_handshake(HandshakeAnswer answer);
    void set_module_id(unsigned module_id);
    void set_telemetry_hz(unsigned hz);
    void set_can_num(unsigned can_num);
    // Pulls the cable of device `index`, whether it is open or not, for good or for `away_ms`.
    void unplug(std::uint32_t index, std::optional<std::uint32_t> away_ms);
    // Puts the cable of device `index` back for good.
    void replug(std::uint32_t index);
    // Puts an open channel of the open device `device_index` bus-off; nothing when there is none.
    void set_bus_off(std::uint32_t device_index, std::uint32_t channel);
    // Gives an open channel of the open device `device_index` a controller state and counters;
    // false when there is no such channel.
    bool set_bus_state(std::uint32_t device_index, std::uint32_t channel, BusState state,
                       unsigned tx_errors, unsigned rx_errors);
    // Takes every module off the bus, or puts them back.
    void set_nobody_on_bus(bool nobody);
    // Every module answers nothing for `ms` from now.
    void set_module_ready_after(std::uint32_t ms);
    // Every module loses power now for `off_ms`, then starts again on USB.
    void power_cycle(std::uint32_t off_ms);
    bool module_on_canfd(std::uint32_t device_index, std::uint32_t channel);
    // Queues `record` on a set-up channel of an open device; false when there is none.
    bool queue_receive(std::uint32_t device_index, std::uint32_t channel,
                       const ZCAN_RECEIVE_FD_DATA& record);
    unsigned open_devices();
    unsigned open_channels();
    // Calls of `function`, all calls when it is empty.
    std::size_t call_count(std::string_view function);
    std::string call_log(std::string_view function);
    std::size_t transmitted_count();
    std::optional<SentFrame> transmitted(std::size_t index);
    void clear_logs();

private:
    struct Channel {
        std::uintptr_t handle = 0;
        std::uint32_t index = 0;
        bool open = false;
        bool started = false;
        BusController controller;  // until reset or closed
        std::deque<ZCAN_RECEIVE_FD_DATA> queue;
    };
    struct Device {
        std::uintptr_t handle = 0;
        std::uint32_t index = 0;
        Clock::time_point opened_at;
        BoxSettings environment;
        std::optional<Outage> outage;  // from TALO_SIM_UNPLUG_AFTER_MS and TALO_SIM_AWAY_MS
        std::map<std::uint32_t, Channel> channels;
    };
    struct ChannelRef {
        Device* device = nullptr;
        Channel* channel = nullptr;
    };
    struct Rule {
        std::string function;
        std::string key;
        std::uint32_t value = 0;
        std::optional<std::uint32_t> remaining;
    };
    // A step of the transmit plan: calls that accept at most `max_frames` frames each.
    struct TransmitLimit {
        std::uint32_t max_frames = 0;
        std::optional<std::uint32_t> remaining;  // calls left; absent: for good
    };
    struct CallEntry {
        std::string function;
        std::string line;
    };

    Device* find_device(void* handle);
    ChannelRef find_channel(void* handle);
    std::string device_name(void* handle, const Device* device) const;
    std::string channel_name(void* handle, const ChannelRef& ref) const;
    std::optional<std::uint32_t> take_rule(std::string_view function, std::string_view key);
    // How many frames the next transmit call may accept at most, from the plan's first step.
    std::uint32_t take_transmit_limit();
    void log_call(std::string_view function, std::string_view arguments, std::string_view result);
    BoxSettings settings_of(const Device& device) const;
    // Whether the device is plugged in: a control call decides, else the unplug timer.
    bool online(const Device& device, Clock::time_point now) const;
    // Whether the modules are powered and answer; a power cut that has begun takes what they
    // held first.
    bool module_ready(const Device& device, Clock::time_point now);
    // Every module starts anew, on USB, once for each power cut that has begun by `now`.
    void settle_power(Clock::time_point now);
    // The open channel `channel` of the open device `device_index`; nothing when there is none.
    Channel* find_open_channel(std::uint32_t device_index, std::uint32_t channel);
    // Puts a started channel bus-off when the environment's timer has run out.
    void settle_bus_off(const Device& device, Channel& channel, Clock::time_point now);
    bool bus_off(const Device& device, Channel& channel, Clock::time_point now);
    ServoModule& module_of(const Device& device, const Channel& channel);
    void push(Channel& channel, const ZCAN_RECEIVE_FD_DATA& record);
    void deliver(const Device& device, Channel& channel, const std::vector<ModuleFrame>& frames);
    void run_telemetry(const Device& device, Channel& channel, Clock::time_point now);
    // One call on a channel: a result rule, else `work` on the channel (STATUS_ERR for a handle
    // the box does not know), logged; the caller holds no lock.
    using ChannelWork = std::function<std::uint32_t(Device&, Channel&)>;
    std::uint32_t channel_call(std::string_view function, void* handle, const ChannelWork& work);
    std::uint32_t start(Device& device, Channel& channel);
    std::uint32_t stop(Device& device, Channel& channel);
    std::uint32_t clear(Device& device, Channel& channel);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uintptr_t last_handle_ = 0x5A10'0000;
    std::map<std::uintptr_t, Device> devices_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, ServoModule> modules_;
    SettingOverrides overrides_;
    std::vector<Rule> rules_;
    std::deque<TransmitLimit> transmit_plan_;
    std::uint32_t last_error_code_ = 0;
    std::optional<std::string> serial_;
    std::uint16_t driver_version_ = kDefaultDriverVersion;
    std::uint32_t channel_error_ = 0;
    BoxFaults faults_;
    std::vector<CallEntry> calls_;
    std::vector<SentFrame> sent_;
    CallLogFile log_file_;
};

}  // namespace talo::sim
