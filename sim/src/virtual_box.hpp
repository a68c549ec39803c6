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

#include "bench.hpp"
#include "box_channel.hpp"
#include "box_list.hpp"
#include "call_log.hpp"
#include "device_table.hpp"
#include "transmit_limits.hpp"
#include "zcan_records.hpp"

namespace talo::sim {

inline constexpr std::int32_t kLongestWaitMs = 5'000;
inline constexpr std::uint16_t kDefaultDriverVersion = 0x0102;  // V1.02

// The virtual box: the ZCAN functions over the bench's model. It keeps the devices and channels
// with their handles and queues and translates ZCAN's records; the bench holds the modules, the
// buses, the faults and the result rules. One instance per loaded library; every member takes
// its one lock, so the driver functions and the control functions may be called from any thread.
class VirtualBox {
public:
    static VirtualBox& instance();
    // The instance, for a driver function: the calling thread is first held for the cost of a
    // call (TALO_SIM_CALL_US), outside the lock.
    static VirtualBox& called();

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

    // What the control functions set on the devices.
    struct Controls {
        std::uint32_t last_error_code = 0;
        std::optional<std::string> serial;
        std::uint16_t driver_version = kDefaultDriverVersion;
        std::uint32_t channel_error = 0;
        TransmitLimits transmit_limits;
    };

    // The control functions.
    void reset();
    // Runs `change` under the lock with the time now, then wakes every receive that waits.
    void control(const std::function<void(Controls&, Bench&, Clock::time_point)>& change);
    // Runs `change` on the open channel `channel` of the open device `device_index` under the
    // lock, then wakes every receive that waits; false (and nothing run) when there is none.
    bool with_open_channel(std::uint32_t device_index, std::uint32_t channel,
                           const std::function<void(BoxChannel&, Bench&)>& change);
    bool module_on_canfd(std::uint32_t device_index, std::uint32_t channel);
    unsigned open_devices();
    unsigned open_channels();
    // Calls of `function`, all calls when it is empty.
    std::size_t call_count(std::string_view function);
    std::string call_log(std::string_view function);
    std::size_t transmitted_count();
    std::optional<SentFrame> transmitted(std::size_t index);
    void clear_logs();

private:
    using Device = BoxDevice;
    using Channel = BoxChannel;

    // The box of TALO_SIM_BOXES that an open of (type, index) finds, read now: not listed when
    // the variable is unset (the index names the box), else its number, or none, or the reason
    // the list does not read.
    struct PluggedBox {
        bool listed = false;
        std::optional<std::uint32_t> number;
        ListedBox box;
        std::string error;
    };
    PluggedBox plugged_box(std::uint32_t type, std::uint32_t index) const;
    BoxSettings settings_of(const Device& device) const;
    bool online(const Device& device, Clock::time_point now) const;
    DeviceView view(const Device& device, Clock::time_point now) const;
    // Plays every channel's bus up to `now`.
    void play(Clock::time_point now);
    // One call on a device: a result rule, else `work` on the device (STATUS_ERR for a handle
    // the box does not know), logged; the caller holds no lock.
    using DeviceWork = std::function<std::uint32_t(Device&)>;
    std::uint32_t device_call(std::string_view function, void* handle, const DeviceWork& work);
    // One call on a channel: a result rule, else `work` on the channel (STATUS_ERR for a handle
    // the box does not know), logged; the caller holds no lock.
    using ChannelWork = std::function<std::uint32_t(Device&, Channel&)>;
    std::uint32_t channel_call(std::string_view function, void* handle, const ChannelWork& work);
    std::uint32_t start(Device& device, Channel& channel);
    std::uint32_t stop(Device& device, Channel& channel);
    std::uint32_t clear(Device& device, Channel& channel);

    std::mutex mutex_;
    std::condition_variable changed_;
    DeviceTable devices_;
    Bench bench_;
    Controls controls_;
    CallLog calls_;
    SentLog sent_;
};

}  // namespace talo::sim
