/*
 * Carries out the driver functions on the one shared box. Each call locks the mutex, finds what
 * its handle names, lets a bench rule answer in place of the work, and logs the call with its
 * result; device_call and channel_call do this for functions that take little more than a handle.
 * Simulated time moves only when a call runs a channel up to `now`, so calls that report state run
 * it first. receive alone waits, on changed_, which transmitting, stopping and closing notify.
 */
#include "virtual_box.hpp"

#include <algorithm>
#include <cstring>

#include "controller_registers.hpp"
#include "last_error.hpp"
#include "rate_settings.hpp"
#include "vendor.hpp"

namespace talo::sim {

namespace {

constexpr std::uint16_t kHardwareVersion = 0x0100;
constexpr std::uint16_t kFirmwareVersion = 0x0100;
constexpr std::uint16_t kInterfaceVersion = 0x0100;
// With can_num 0 the host is told of no channels, so init_can takes this as its bound instead.
constexpr std::uint32_t kChannelsWhenUnreported = 64;

// Callers widen their numbers with braces because a plain 32-bit value would fit both number
// overloads equally well and not compile.
std::string text(std::uint64_t value) {
    return std::to_string(value);
}
std::string text(std::int64_t value) {
    return std::to_string(value);
}
std::string text(const char* value) {
    return value == nullptr ? "null" : value;
}

std::string key_of(std::uint32_t index) {
    return text(std::uint64_t{index});
}

// Cuts the text to leave room for the terminator: a field of 20 bytes keeps 19 characters. `size`
// must be at least 1, or size - 1 wraps. Bytes behind the terminator are not touched, so the
// caller zeroes the record first.
void copy_text(std::uint8_t* field, std::size_t size, std::string_view value) {
    const auto length = std::min(value.size(), size - 1);
    std::memcpy(field, value.data(), length);
    field[length] = 0;
}

}  // namespace

// Built on first use, which C++ guarantees happens once even with several threads.
VirtualBox& VirtualBox::instance() {
    static VirtualBox box;
    return box;
}

// The cost is held before the driver function takes the mutex, so it does not keep other threads
// out of the box.
VirtualBox& VirtualBox::called() {
    auto& box = instance();
    box.bench_.call_cost().hold();
    return box;
}

// ---- driver functions --------------------------------------------------------------------------

void* VirtualBox::open_device(std::uint32_t type, std::uint32_t index, std::uint32_t reserved) {
    // Carries the error code out of the locked block, to be set as the very last step.
    std::optional<std::uint32_t> failure;
    void* handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Read at every open, so changed variables count from the next open on, while devices
        // already open keep their copy.
        auto environment = settings_from_environment();
        calls_.file().use(call_log_path_from_environment());
        // The rule goes by the index the host asked for, which may differ from the number the box
        // is found under. It is taken even when the open fails for another reason.
        const auto rule = bench_.rules().take("ZCAN_OpenDevice", key_of(index));
        const auto plugged = plugged_box(type, index);
        // From here on the device is known by this number, in the busy check, the faults and the
        // log.
        const auto number = plugged.number.value_or(index);
        const bool busy = devices_.has_index(number);
        const auto now = Clock::now();
        // Four things refuse an open: a rule of 0, a box list without a match, a device of that
        // number still open, and a device that is unplugged at this moment.
        if ((rule && *rule == 0) || (plugged.listed && !plugged.number) || busy ||
            bench_.away_at_open(number, now)) {
            failure = controls_.last_error_code;
        } else {
            // The listed model's channel count replaces the environment's in this device's copy.
            if (plugged.listed) {
                environment.can_num = plugged.box.model->channels;
            }
            auto& device = devices_.add(number, now, environment);
            device.hardware_type = plugged.listed ? std::string(plugged.box.model->label)
                                                  : std::string(box_vendor().hardware_type);
            device.serial = plugged.listed ? plugged.box.serial
                                           : std::string(box_vendor().default_serial);
            handle = to_handle(device.handle);
            // Reached only by opens that succeed, so a refused one does not count as an open for
            // the bench.
            bench_.opened(number, now);
        }
        // A complaint about TALO_SIM_BOXES is appended to the logged result, so that a bad list
        // shows up beside the open it affected.
        const auto result = handle == nullptr ? std::string("null") : device_text(number);
        calls_.add("ZCAN_OpenDevice",
                   text(std::uint64_t{type}) + ", " + text(std::uint64_t{index}) + ", " +
                       text(std::uint64_t{reserved}),
                   plugged.error.empty() ? result : result + "; TALO_SIM_BOXES " + plugged.error);
    }
    // Set after the log is written and the lock released, because file output can itself change
    // the thread's last error.
    if (failure) {
        set_last_error(*failure);
    }
    return handle;
}

std::uint32_t VirtualBox::close_device(void* handle) {
    return device_call("ZCAN_CloseDevice", handle, [&](Device& device) {
        const auto now = Clock::now();
        // Brings every channel up to the moment of closing, so that what was due by then still
        // happens. After the erase neither `device` nor its channels may be used.
        for (auto& [channel_index, channel] : device.channels) {
            channel.run(bench_, view(device, now), now, sent_);
        }
        devices_.erase(device);
        // Wakes any receive waiting on one of these channels; it no longer finds its handle and
        // returns 0.
        changed_.notify_all();
        return kStatusOk;
    });
}

std::uint32_t VirtualBox::get_device_info(void* handle, ZCAN_DEVICE_INFO* info) {
    return device_call("ZCAN_GetDeviceInf", handle, [&](Device& device) {
        if (info == nullptr) {
            return kStatusErr;
        }
        *info = ZCAN_DEVICE_INFO{};
        info->hw_Version = kHardwareVersion;
        info->fw_Version = kFirmwareVersion;
        info->dr_Version = controls_.driver_version;
        info->in_Version = kInterfaceVersion;
        // Limited before the cast, since 256 would otherwise be reported as 0.
        info->can_Num = static_cast<std::uint8_t>(std::min(settings_of(device).can_num, 255U));
        // A serial set by the control functions wins over the one the device got at its open.
        copy_text(info->str_Serial_Num, sizeof info->str_Serial_Num,
                  controls_.serial.value_or(device.serial));
        copy_text(info->str_hw_Type, sizeof info->str_hw_Type, device.hardware_type);
        return kStatusOk;
    });
}

// An unknown handle gives kStatusErr from device_call, not kStatusOffline.
std::uint32_t VirtualBox::is_device_online(void* handle) {
    return device_call("ZCAN_IsDeviceOnLine", handle, [&](Device& device) {
        return online(device, Clock::now()) ? kStatusOnline : kStatusOffline;
    });
}

// Does its own lookup and logging because its rules go by path and its log line shows all three
// arguments. When a rule answers, even with success, no rate is stored.
std::uint32_t VirtualBox::set_value(void* handle, const char* path, const char* value) {
    std::lock_guard lock(mutex_);
    Device* device = devices_.find(handle);
    auto result = bench_.rules().take("ZCAN_SetValue", path != nullptr ? path : "");
    if (!result) {
        result = kStatusErr;
        if (device != nullptr && path != nullptr && value != nullptr &&
            valid_setting(path, value)) {
            // Other keys are accepted without effect; only the two bit rates are stored.
            if (const auto rate = rate_of_path(path, value)) {
                // Creates the channel's entry if need be, so rates can be set before init_can,
                // which hands them to the channel.
                apply(device->rates[rate->channel], *rate);
            }
            result = kStatusOk;
        }
    }
    calls_.add("ZCAN_SetValue",
               device_name(handle, device) + ", " + text(path) + ", " + text(value),
               text(std::uint64_t{*result}));
    return *result;
}

// Succeeds for any known device whatever the value; only a rate that rate_of_call recognises is
// stored, and none when a rule answered.
std::uint32_t VirtualBox::set_channel_value(std::string_view function, void* handle,
                                            std::uint32_t channel, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    Device* device = devices_.find(handle);
    auto result = bench_.rules().take(function, key_of(channel));
    if (!result) {
        result = device != nullptr ? kStatusOk : kStatusErr;
        if (const auto rate = rate_of_call(function, channel, value); rate && device != nullptr) {
            apply(device->rates[channel], *rate);
        }
    }
    calls_.add(
        function,
        device_name(handle, device) + ", " + key_of(channel) + ", " + text(std::uint64_t{value}),
        text(std::uint64_t{*result}));
    return *result;
}

// Returns the channel's handle, or null when the device is unknown, the config is null, a rule of
// 0 refuses, or the index is out of range. Rules with other values do not stop the set-up.
void* VirtualBox::init_can(void* handle, std::uint32_t channel_index,
                           const ZCAN_CHANNEL_INIT_CONFIG* config) {
    std::lock_guard lock(mutex_);
    Device* device = devices_.find(handle);
    const auto rule = bench_.rules().take("ZCAN_InitCAN", key_of(channel_index));
    void* result = nullptr;
    if (device != nullptr && config != nullptr && !(rule && *rule == 0)) {
        const auto can_num = settings_of(*device).can_num;
        const auto channels = can_num == 0 ? kChannelsWhenUnreported : can_num;
        // With can_num 2, channels 0 and 1 are set up and 2 gives null.
        if (channel_index < channels) {
            auto& channel = devices_.channel(*device, channel_index);
            // Setting up a channel again gives it a new bus under its old handle.
            channel.set_up(bench_.new_bus(), device->rates[channel_index]);
            bench_.module({device->index, channel_index}).restart_telemetry();
            result = to_handle(channel.handle);
        }
    }
    const auto setup = config == nullptr
                           ? std::string("null")
                           : "can_type=" + text(std::uint64_t{config->can_type}) +
                                 " mode=" + text(std::uint64_t{config->config.canfd.mode});
    // A result can exist only for a known device, so reading its index here is sound.
    calls_.add("ZCAN_InitCAN",
               device_name(handle, device) + ", " + key_of(channel_index) + ", " + setup,
               result == nullptr ? "null" : channel_text(device->index, channel_index));
    return result;
}

std::uint32_t VirtualBox::start_can(void* handle) {
    return channel_call("ZCAN_StartCAN", handle, std::bind_front(&VirtualBox::start, this));
}

std::uint32_t VirtualBox::reset_can(void* handle) {
    return channel_call("ZCAN_ResetCAN", handle, std::bind_front(&VirtualBox::stop, this));
}

std::uint32_t VirtualBox::clear_buffer(void* handle) {
    return channel_call("ZCAN_ClearBuffer", handle, std::bind_front(&VirtualBox::clear, this));
}

std::uint32_t VirtualBox::read_channel_error(void* handle, ZCAN_CHANNEL_ERR_INFO* info) {
    return channel_call("ZCAN_ReadChannelErrInfo", handle, [&](Device& device, Channel& channel) {
        if (info == nullptr) {
            return kStatusErr;
        }
        const auto now = Clock::now();
        // Run first, so that the state reported is that of `now` and not of the last call that
        // looked at the bus.
        channel.run(bench_, view(device, now), now, sent_);
        *info = ZCAN_CHANNEL_ERR_INFO{};
        // The bits set by talo_sim_set_channel_error are added to the controller's own, so a
        // test's code does not hide a real bus-off.
        info->error_code = controls_.channel_error | error_bits(channel.bus.controller());
        return kStatusOk;
    });
}

std::uint32_t VirtualBox::read_channel_status(void* handle, ZCAN_CHANNEL_STATUS* status) {
    return channel_call("ZCAN_ReadChannelStatus", handle, [&](Device& device, Channel& channel) {
        if (status == nullptr) {
            return kStatusErr;
        }
        const auto now = Clock::now();
        // The counters, too, are read only after the bus has caught up.
        channel.run(bench_, view(device, now), now, sent_);
        *status = status_record(channel.bus.controller());
        return kStatusOk;
    });
}

// Returns the number of frames accepted. When a rule answers, nothing is sent and its value is
// returned as that number.
std::uint32_t VirtualBox::transmit(void* handle, const ZCAN_TRANSMIT_FD_DATA* records,
                                   std::uint32_t count) {
    std::lock_guard lock(mutex_);
    const auto ref = devices_.find_channel(handle);
    auto result = bench_.rules().take("ZCAN_TransmitFD",
                                      ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        // Taken before the handle is checked, so a call with an unknown handle uses up a step as
        // well.
        const auto most = controls_.transmit_limits.take();
        result = 0;
        if (ref.channel != nullptr) {
            const auto now = Clock::now();
            // Without a limit all frames are offered; with a limit of 4, a call with 10 offers the
            // first 4.
            result = ref.channel->send(bench_, view(*ref.device, now), records,
                                       std::min(count, most.value_or(count)), now, sent_);
            // A waiting receive has to work out its wake time anew, as it chose it before these
            // frames were sent.
            changed_.notify_all();
        }
    }
    calls_.add("ZCAN_TransmitFD", channel_name(handle, ref) + ", " + text(std::uint64_t{count}),
               text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::receive(void* handle, ZCAN_RECEIVE_FD_DATA* records,
                                  std::uint32_t capacity, std::int32_t wait_ms) {
    std::unique_lock lock(mutex_);
    auto ref = devices_.find_channel(handle);
    // Named before the wait, because the channel may be closed by the time the call is logged.
    const auto name = channel_name(handle, ref);
    auto result = bench_.rules().take("ZCAN_ReceiveFD",
                                      ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        result = 0;
        // A negative wait means the longest one allowed, and longer waits are cut to it.
        const auto wait = wait_ms < 0 ? kLongestWaitMs : std::min(wait_ms, kLongestWaitMs);
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait);
        for (;;) {
            ref =
                devices_.find_channel(handle);  // the channel may have gone while this call waited
            if (ref.channel == nullptr || !ref.channel->started || records == nullptr ||
                capacity == 0) {
                break;
            }
            const auto now = Clock::now();
            const auto device = view(*ref.device, now);
            ref.channel->run(bench_, device, now, sent_);
            // An unplugged device delivers nothing.
            if (device.online && !ref.channel->queue.empty()) {
                result = ref.channel->take(records, capacity);
                break;
            }
            // Checked after the queue, so that a wait of 0 still delivers what is already there.
            if (now >= deadline) {
                break;
            }
            // Gives up the mutex while it sleeps, so other threads can transmit, stop or close.
            // Any wake-up, even one without cause, just leads to another pass, which looks
            // everything up again.
            changed_.wait_until(lock, ref.channel->wake_time(bench_, device, now, deadline));
        }
    }
    calls_.add("ZCAN_ReceiveFD",
               name + ", " + text(std::uint64_t{capacity}) + ", " + text(std::int64_t{wait_ms}),
               text(std::uint64_t{*result}));
    return *result;
}

// ---- inside ------------------------------------------------------------------------------------

VirtualBox::PluggedBox VirtualBox::plugged_box(std::uint32_t type, std::uint32_t index) const {
    // Without a list the result stays unlisted, and open_device then takes the requested index and
    // the vendor's defaults.
    const auto list = box_list_from_environment();
    if (!list) {
        return {};
    }
    PluggedBox plugged;
    // Set before the search: listed without a number is how open_device learns that no box
    // matched.
    plugged.listed = true;
    plugged.error = list->error;
    plugged.number = box_for_open(list->boxes, type, index, lenient_open_from_environment());
    if (plugged.number) {
        plugged.box = list->boxes[*plugged.number];
    }
    return plugged;
}

BoxSettings VirtualBox::settings_of(const Device& device) const {
    return bench_.settings(device.environment);
}

bool VirtualBox::online(const Device& device, Clock::time_point now) const {
    return bench_.faults().plugged(device.index, now);
}

// The box has no thread of its own: its buses move on whenever a call looks at them.
void VirtualBox::play(Clock::time_point now) {
    devices_.for_each_channel([&](Device& device, Channel& channel) {
        channel.run(bench_, view(device, now), now, sent_);
    });
}

// A snapshot of one instant; callers give run the same `now`, so that the view and the bus agree.
DeviceView VirtualBox::view(const Device& device, Clock::time_point now) const {
    return DeviceView{.index = device.index,
                      .opened_at = device.opened_at,
                      .settings = settings_of(device),
                      .online = online(device, now)};
}

// An unknown handle asks for a rule with an empty key, so a rule can answer even then; otherwise
// the result is kStatusErr.
std::uint32_t VirtualBox::device_call(std::string_view function, void* handle,
                                      const DeviceWork& work) {
    std::lock_guard lock(mutex_);
    Device* device = devices_.find(handle);
    // Taken before the work, because closing erases the device.
    const auto name = device_name(handle, device);
    auto result = bench_.rules().take(function, device != nullptr ? key_of(device->index) : "");
    if (!result) {
        result = device != nullptr ? work(*device) : kStatusErr;
    }
    calls_.add(function, name, text(std::uint64_t{*result}));
    return *result;
}

// The same course for channel handles. The name can wait until after the work here, as starting,
// stopping, clearing and reading erase no channel.
std::uint32_t VirtualBox::channel_call(std::string_view function, void* handle,
                                       const ChannelWork& work) {
    std::lock_guard lock(mutex_);
    const auto ref = devices_.find_channel(handle);
    auto result =
        bench_.rules().take(function, ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        result = ref.channel != nullptr ? work(*ref.device, *ref.channel) : kStatusErr;
    }
    calls_.add(function, channel_name(handle, ref), text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::start(Device& device, Channel& channel) {
    channel.start(bench_, device.index, Clock::now());
    return kStatusOk;
}

std::uint32_t VirtualBox::stop(Device& device, Channel& channel) {
    const auto now = Clock::now();
    channel.stop(bench_, view(device, now), now, sent_);
    // Wakes a receive waiting on this channel, which returns as soon as it sees the channel is no
    // longer started.
    changed_.notify_all();
    return kStatusOk;
}

std::uint32_t VirtualBox::clear(Device& device, Channel& channel) {
    const auto now = Clock::now();
    // Run before the queue is emptied, so that frames due by now are dropped with the rest instead
    // of turning up in the next receive.
    channel.run(bench_, view(device, now), now, sent_);
    channel.queue.clear();
    return kStatusOk;
}

}  // namespace talo::sim
