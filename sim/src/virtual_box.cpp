#include "virtual_box.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "last_error.hpp"
#include "vendor.hpp"

namespace talo::sim {

namespace {

constexpr std::uint16_t kHardwareVersion = 0x0100;
constexpr std::uint16_t kFirmwareVersion = 0x0100;
constexpr std::uint16_t kInterfaceVersion = 0x0100;
constexpr std::uint32_t kChannelsWhenUnreported = 64;

void* to_handle(std::uintptr_t value) {
    return reinterpret_cast<void*>(value);
}
std::uintptr_t from_handle(void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

std::string text(std::uint64_t value) {
    return std::to_string(value);
}
std::string text(std::int64_t value) {
    return std::to_string(value);
}
std::string text(const char* value) {
    return value == nullptr ? "null" : value;
}

std::string device_text(std::uint32_t index) {
    return "dev" + text(std::uint64_t{index});
}
std::string channel_text(std::uint32_t device_index, std::uint32_t channel) {
    return device_text(device_index) + "/ch" + text(std::uint64_t{channel});
}
std::string key_of(std::uint32_t index) {
    return text(std::uint64_t{index});
}

std::uint64_t micros_since(Clock::time_point origin, Clock::time_point time) {
    if (time <= origin) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time - origin).count());
}

void copy_text(std::uint8_t* field, std::size_t size, std::string_view value) {
    const auto length = std::min(value.size(), size - 1);
    std::memcpy(field, value.data(), length);
    field[length] = 0;
}

// A bit rate written as a decimal number above zero.
bool is_bit_rate(const char* value) {
    const std::string_view digits(value);
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           digits.find_first_not_of('0') != std::string_view::npos;
}

bool names_bit_rate(std::string_view path) {
    const auto slash = path.find('/');
    const auto key = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return key == "canfd_abit_baud_rate" || key == "canfd_dbit_baud_rate";
}

}  // namespace

VirtualBox& VirtualBox::instance() {
    static VirtualBox box;
    return box;
}

// ---- driver functions --------------------------------------------------------------------------

void* VirtualBox::open_device(std::uint32_t type, std::uint32_t index, std::uint32_t reserved) {
    std::optional<std::uint32_t> failure;
    void* handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto environment = settings_from_environment();
        log_file_.use(call_log_path_from_environment());
        const auto rule = take_rule("ZCAN_OpenDevice", key_of(index));
        const bool busy = std::any_of(devices_.begin(), devices_.end(), [&](const auto& entry) {
            return entry.second.index == index;
        });
        const auto now = Clock::now();
        const auto outage = faults_.outage_for_open(index, environment, now);
        if ((rule && *rule == 0) || busy || faults_.away_at_open(index, outage, now)) {
            failure = last_error_code_;
        } else {
            last_handle_ += 0x40;
            devices_.emplace(last_handle_, Device{.handle = last_handle_,
                                                  .index = index,
                                                  .opened_at = now,
                                                  .environment = environment,
                                                  .outage = outage,
                                                  .channels = {}});
            faults_.opened(index, environment, now);
            handle = to_handle(last_handle_);
        }
        log_call("ZCAN_OpenDevice",
                 text(std::uint64_t{type}) + ", " + text(std::uint64_t{index}) + ", " +
                     text(std::uint64_t{reserved}),
                 handle == nullptr ? "null" : device_text(index));
    }
    if (failure) {
        set_last_error(*failure);
    }
    return handle;
}

std::uint32_t VirtualBox::close_device(void* handle) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    const auto name = device_name(handle, device);
    auto result = take_rule("ZCAN_CloseDevice", device != nullptr ? key_of(device->index) : "");
    if (!result) {
        result = kStatusErr;
        if (device != nullptr) {
            const auto now = Clock::now();
            for (auto& [channel_index, channel] : device->channels) {
                settle_bus_off(*device, channel, now);
            }
            devices_.erase(device->handle);
            changed_.notify_all();
            result = kStatusOk;
        }
    }
    log_call("ZCAN_CloseDevice", name, text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::get_device_info(void* handle, ZCAN_DEVICE_INFO* info) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    auto result = take_rule("ZCAN_GetDeviceInf", device != nullptr ? key_of(device->index) : "");
    if (!result) {
        result = kStatusErr;
        if (device != nullptr && info != nullptr) {
            *info = ZCAN_DEVICE_INFO{};
            info->hw_Version = kHardwareVersion;
            info->fw_Version = kFirmwareVersion;
            info->dr_Version = driver_version_;
            info->in_Version = kInterfaceVersion;
            info->can_Num = static_cast<std::uint8_t>(std::min(settings_of(*device).can_num, 255U));
            copy_text(info->str_Serial_Num, sizeof info->str_Serial_Num,
                      serial_.value_or(std::string(box_vendor().default_serial)));
            copy_text(info->str_hw_Type, sizeof info->str_hw_Type, box_vendor().hardware_type);
            result = kStatusOk;
        }
    }
    log_call("ZCAN_GetDeviceInf", device_name(handle, device), text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::is_device_online(void* handle) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    auto result = take_rule("ZCAN_IsDeviceOnLine", device != nullptr ? key_of(device->index) : "");
    if (!result) {
        result = kStatusErr;
        if (device != nullptr) {
            result = online(*device, Clock::now()) ? kStatusOnline : kStatusOffline;
        }
    }
    log_call("ZCAN_IsDeviceOnLine", device_name(handle, device), text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::set_value(void* handle, const char* path, const char* value) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    auto result = take_rule("ZCAN_SetValue", path != nullptr ? path : "");
    if (!result) {
        const bool valid = device != nullptr && path != nullptr && value != nullptr &&
                           (!names_bit_rate(path) || is_bit_rate(value));
        result = valid ? kStatusOk : kStatusErr;
    }
    log_call("ZCAN_SetValue", device_name(handle, device) + ", " + text(path) + ", " + text(value),
             text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::set_channel_value(std::string_view function, void* handle,
                                            std::uint32_t channel, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    auto result = take_rule(function, key_of(channel));
    if (!result) {
        result = device != nullptr ? kStatusOk : kStatusErr;
    }
    log_call(
        function,
        device_name(handle, device) + ", " + key_of(channel) + ", " + text(std::uint64_t{value}),
        text(std::uint64_t{*result}));
    return *result;
}

void* VirtualBox::init_can(void* handle, std::uint32_t channel_index,
                           const ZCAN_CHANNEL_INIT_CONFIG* config) {
    std::lock_guard lock(mutex_);
    Device* device = find_device(handle);
    const auto rule = take_rule("ZCAN_InitCAN", key_of(channel_index));
    void* result = nullptr;
    if (device != nullptr && config != nullptr && !(rule && *rule == 0)) {
        const auto can_num = settings_of(*device).can_num;
        const auto channels = can_num == 0 ? kChannelsWhenUnreported : can_num;
        if (channel_index < channels) {
            auto& channel = device->channels[channel_index];
            if (channel.handle == 0) {
                last_handle_ += 0x40;
                channel.handle = last_handle_;
                channel.index = channel_index;
            }
            channel.open = true;
            channel.started = false;
            channel.queue.clear();
            module_of(*device, channel).restart_telemetry();
            result = to_handle(channel.handle);
        }
    }
    const auto setup = config == nullptr
                           ? std::string("null")
                           : "can_type=" + text(std::uint64_t{config->can_type}) +
                                 " mode=" + text(std::uint64_t{config->config.canfd.mode});
    log_call("ZCAN_InitCAN",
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
        settle_bus_off(device, channel, Clock::now());
        *info = ZCAN_CHANNEL_ERR_INFO{};
        info->error_code = channel_error_ | channel.controller.error_bits();
        return kStatusOk;
    });
}

std::uint32_t VirtualBox::read_channel_status(void* handle, ZCAN_CHANNEL_STATUS* status) {
    return channel_call("ZCAN_ReadChannelStatus", handle, [&](Device& device, Channel& channel) {
        if (status == nullptr) {
            return kStatusErr;
        }
        settle_bus_off(device, channel, Clock::now());
        *status = channel.controller.status();
        return kStatusOk;
    });
}

std::uint32_t VirtualBox::transmit(void* handle, const ZCAN_TRANSMIT_FD_DATA* records,
                                   std::uint32_t count) {
    std::lock_guard lock(mutex_);
    const auto ref = find_channel(handle);
    auto result =
        take_rule("ZCAN_TransmitFD", ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        result = 0;
        const std::uint32_t limit = std::min(count, take_transmit_limit());
        const auto now = Clock::now();
        if (ref.channel != nullptr && ref.channel->started && records != nullptr &&
            online(*ref.device, now) && !bus_off(*ref.device, *ref.channel, now)) {
            Device& device = *ref.device;
            Channel& channel = *ref.channel;
            const auto stamp = micros_since(device.opened_at, now);
            run_telemetry(device, channel, now);
            // A module without power hears nothing; with nobody on the bus nothing acknowledges
            // a frame, so the controller does not see it through (no echo).
            const bool nobody = settings_of(device).nobody_on_bus;
            const bool heard = !nobody && module_ready(device, now);
            for (std::uint32_t i = 0; i < limit && records[i].frame.len <= kMaxPayload; ++i) {
                const auto& frame = records[i].frame;
                if (sent_.size() < kLogLimit) {
                    sent_.push_back(SentFrame{.device_index = device.index,
                                              .channel = channel.index,
                                              .frame = frame,
                                              .transmit_type = records[i].transmit_type,
                                              .timestamp_us = stamp});
                }
                if (nobody) {
                    channel.controller.unacknowledged();
                } else if (box_vendor().has_tx_echo && (frame.flags & kTxEchoFlag) != 0) {
                    push(channel, ZCAN_RECEIVE_FD_DATA{.frame = frame, .timestamp = stamp});
                }
                if (heard) {
                    deliver(device, channel,
                            module_of(device, channel)
                                .hear(frame.can_id, std::span(frame.data, frame.len),
                                      settings_of(device), now));
                }
                ++*result;
            }
            changed_.notify_all();
        }
    }
    log_call("ZCAN_TransmitFD", channel_name(handle, ref) + ", " + text(std::uint64_t{count}),
             text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::receive(void* handle, ZCAN_RECEIVE_FD_DATA* records,
                                  std::uint32_t capacity, std::int32_t wait_ms) {
    std::unique_lock lock(mutex_);
    auto ref = find_channel(handle);
    const auto name = channel_name(handle, ref);
    auto result =
        take_rule("ZCAN_ReceiveFD", ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        result = 0;
        const auto wait = wait_ms < 0 ? kLongestWaitMs : std::min(wait_ms, kLongestWaitMs);
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait);
        for (;;) {
            ref = find_channel(handle);  // the channel may have gone while this call waited
            if (ref.channel == nullptr || !ref.channel->started || records == nullptr ||
                capacity == 0) {
                break;
            }
            auto& queue = ref.channel->queue;
            const auto now = Clock::now();
            // An unplugged device delivers nothing, and its module's frames do not reach the host.
            const bool plugged = online(*ref.device, now);
            if (plugged) {
                run_telemetry(*ref.device, *ref.channel, now);
            }
            if (plugged && !queue.empty()) {
                const auto taken = std::min<std::size_t>(capacity, queue.size());
                std::copy_n(queue.begin(), taken, records);
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
                result = static_cast<std::uint32_t>(taken);
                break;
            }
            if (now >= deadline) {
                break;
            }
            auto wake = deadline;
            const auto settings = settings_of(*ref.device);
            const auto powered_at = faults_.power_back_at(settings, now);
            const bool ready = !powered_at;
            if (plugged && ready && !settings.nobody_on_bus &&
                !bus_off(*ref.device, *ref.channel, now)) {
                if (const auto due = module_of(*ref.device, *ref.channel).next_due(settings)) {
                    wake = std::min(wake, std::max(*due, now));
                }
            }
            if (!ready) {
                wake = std::min(wake, *powered_at);
            }
            if (const auto back = faults_.back_at(ref.device->index, ref.device->outage, now)) {
                wake = std::min(wake, *back);
            }
            changed_.wait_until(lock, wake);
        }
    }
    log_call("ZCAN_ReceiveFD",
             name + ", " + text(std::uint64_t{capacity}) + ", " + text(std::int64_t{wait_ms}),
             text(std::uint64_t{*result}));
    return *result;
}

// ---- control functions -------------------------------------------------------------------------

void VirtualBox::reset() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    modules_.clear();
    overrides_ = {};
    rules_.clear();
    transmit_plan_.clear();
    last_error_code_ = 0;
    serial_.reset();
    driver_version_ = kDefaultDriverVersion;
    channel_error_ = 0;
    faults_ = BoxFaults{};
    calls_.clear();
    sent_.clear();
    log_file_.close();
    changed_.notify_all();
}

void VirtualBox::add_rule(std::string function, std::string key, std::uint32_t value,
                          std::optional<std::uint32_t> times) {
    std::lock_guard lock(mutex_);
    if (times == 0U) {
        return;
    }
    rules_.push_back(Rule{.function = std::move(function),
                          .key = std::move(key),
                          .value = value,
                          .remaining = times});
}

void VirtualBox::clear_rules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    transmit_plan_.clear();
}

void VirtualBox::limit_transmit(std::uint32_t max_frames, std::optional<std::uint32_t> calls) {
    std::lock_guard lock(mutex_);
    transmit_plan_.push_back(TransmitLimit{.max_frames = max_frames, .remaining = calls});
}

void VirtualBox::set_last_error_code(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    last_error_code_ = code;
}

void VirtualBox::set_serial(std::optional<std::string> serial) {
    std::lock_guard lock(mutex_);
    serial_ = std::move(serial);
}

void VirtualBox::set_driver_version(std::uint16_t version) {
    std::lock_guard lock(mutex_);
    driver_version_ = version;
}

void VirtualBox::set_channel_error(std::uint32_t error_code) {
    std::lock_guard lock(mutex_);
    channel_error_ = error_code;
}

void VirtualBox::set_handshake(HandshakeAnswer answer) {
    std::lock_guard lock(mutex_);
    overrides_.handshake = answer;
}

void VirtualBox::set_module_id(unsigned module_id) {
    std::lock_guard lock(mutex_);
    overrides_.module_id = module_id;
}

void VirtualBox::set_telemetry_hz(unsigned hz) {
    std::lock_guard lock(mutex_);
    overrides_.telemetry_hz = std::min(hz, kMaxTelemetryHz);
    changed_.notify_all();
}

void VirtualBox::set_can_num(unsigned can_num) {
    std::lock_guard lock(mutex_);
    overrides_.can_num = std::min(can_num, 255U);
}

void VirtualBox::unplug(std::uint32_t index, std::optional<std::uint32_t> away_ms) {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> back_at;
    if (away_ms) {
        back_at = Clock::now() + std::chrono::milliseconds(*away_ms);
    }
    faults_.unplug(index, back_at);
    changed_.notify_all();
}

void VirtualBox::replug(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    faults_.replug(index);
    changed_.notify_all();
}

void VirtualBox::set_bus_off(std::uint32_t device_index, std::uint32_t channel_index) {
    std::lock_guard lock(mutex_);
    if (Channel* channel = find_open_channel(device_index, channel_index)) {
        channel->controller.go_bus_off();
    }
}

bool VirtualBox::set_bus_state(std::uint32_t device_index, std::uint32_t channel_index,
                               BusState state, unsigned tx_errors, unsigned rx_errors) {
    std::lock_guard lock(mutex_);
    Channel* channel = find_open_channel(device_index, channel_index);
    if (channel == nullptr) {
        return false;
    }
    channel->controller.set(state, tx_errors, rx_errors);
    changed_.notify_all();  // a receive that waits may have telemetry to wait for, or none
    return true;
}

void VirtualBox::set_nobody_on_bus(bool nobody) {
    std::lock_guard lock(mutex_);
    overrides_.nobody_on_bus = nobody;
    changed_.notify_all();
}

void VirtualBox::set_module_ready_after(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    faults_.set_module_ready_at(Clock::now() + std::chrono::milliseconds(ms));
    changed_.notify_all();
}

void VirtualBox::power_cycle(std::uint32_t off_ms) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    faults_.cut_power(PowerCut{.from = now, .until = now + std::chrono::milliseconds(off_ms)});
    settle_power(now);
    changed_.notify_all();
}

bool VirtualBox::module_on_canfd(std::uint32_t device_index, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    settle_power(Clock::now());
    const auto found = modules_.find({device_index, channel});
    return found != modules_.end() && found->second.on_canfd();
}

bool VirtualBox::queue_receive(std::uint32_t device_index, std::uint32_t channel_index,
                               const ZCAN_RECEIVE_FD_DATA& record) {
    std::lock_guard lock(mutex_);
    Channel* channel = find_open_channel(device_index, channel_index);
    if (channel == nullptr) {
        return false;
    }
    push(*channel, record);
    changed_.notify_all();
    return true;
}

unsigned VirtualBox::open_devices() {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(devices_.size());
}

unsigned VirtualBox::open_channels() {
    std::lock_guard lock(mutex_);
    unsigned count = 0;
    for (const auto& [handle, device] : devices_) {
        count += static_cast<unsigned>(
            std::count_if(device.channels.begin(), device.channels.end(),
                          [](const auto& entry) { return entry.second.open; }));
    }
    return count;
}

std::size_t VirtualBox::call_count(std::string_view function) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(),
        [&](const auto& call) { return function.empty() || call.function == function; }));
}

std::string VirtualBox::call_log(std::string_view function) {
    std::lock_guard lock(mutex_);
    std::string log;
    for (const auto& call : calls_) {
        if (function.empty() || call.function == function) {
            log += call.line;
            log += '\n';
        }
    }
    return log;
}

std::size_t VirtualBox::transmitted_count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
}

std::optional<SentFrame> VirtualBox::transmitted(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= sent_.size()) {
        return std::nullopt;
    }
    return sent_[index];
}

void VirtualBox::clear_logs() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    sent_.clear();
}

// ---- inside ------------------------------------------------------------------------------------

VirtualBox::Device* VirtualBox::find_device(void* handle) {
    const auto found = devices_.find(from_handle(handle));
    return found == devices_.end() ? nullptr : &found->second;
}

VirtualBox::ChannelRef VirtualBox::find_channel(void* handle) {
    const auto value = from_handle(handle);
    for (auto& [device_handle, device] : devices_) {
        for (auto& [index, channel] : device.channels) {
            if (channel.handle == value) {
                return ChannelRef{&device, &channel};
            }
        }
    }
    return {};
}

VirtualBox::Channel* VirtualBox::find_open_channel(std::uint32_t device_index,
                                                   std::uint32_t channel_index) {
    for (auto& [handle, device] : devices_) {
        const auto channel = device.channels.find(channel_index);
        if (device.index == device_index && channel != device.channels.end() &&
            channel->second.open) {
            return &channel->second;
        }
    }
    return nullptr;
}

std::string VirtualBox::device_name(void* handle, const Device* device) const {
    if (handle == nullptr) {
        return "null";
    }
    return device == nullptr ? "?" : device_text(device->index);
}

std::string VirtualBox::channel_name(void* handle, const ChannelRef& ref) const {
    if (handle == nullptr) {
        return "null";
    }
    return ref.channel == nullptr ? "?" : channel_text(ref.device->index, ref.channel->index);
}

std::optional<std::uint32_t> VirtualBox::take_rule(std::string_view function,
                                                   std::string_view key) {
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->function != function || !(rule->key.empty() || rule->key == key)) {
            continue;
        }
        const auto value = rule->value;
        if (rule->remaining && --*rule->remaining == 0) {
            rules_.erase(std::next(rule).base());
        }
        return value;
    }
    return std::nullopt;
}

std::uint32_t VirtualBox::take_transmit_limit() {
    if (transmit_plan_.empty()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    auto& step = transmit_plan_.front();
    const auto limit = step.max_frames;
    if (step.remaining && --*step.remaining == 0) {
        transmit_plan_.pop_front();
    }
    return limit;
}

void VirtualBox::log_call(std::string_view function, std::string_view arguments,
                          std::string_view result) {
    if (calls_.size() >= kLogLimit && !log_file_.is_open()) {
        return;
    }
    std::string line(function);
    line += '(';
    line += arguments;
    line += ") = ";
    line += result;
    log_file_.write(line);
    if (calls_.size() < kLogLimit) {
        calls_.push_back(CallEntry{std::string(function), std::move(line)});
    }
}

BoxSettings VirtualBox::settings_of(const Device& device) const {
    return overrides_.applied_to(device.environment);
}

bool VirtualBox::online(const Device& device, Clock::time_point now) const {
    return faults_.plugged(device.index, device.outage, now);
}

bool VirtualBox::module_ready(const Device& device, Clock::time_point now) {
    settle_power(now);
    return !faults_.power_back_at(settings_of(device), now);
}

void VirtualBox::settle_power(Clock::time_point now) {
    if (faults_.take_power_loss(now)) {
        for (auto& [key, module] : modules_) {
            module = ServoModule{};  // as on power-up: on USB, nothing half received
        }
    }
}

void VirtualBox::settle_bus_off(const Device& device, Channel& channel, Clock::time_point now) {
    if (channel.started &&
        faults_.take_bus_off({device.index, channel.index}, settings_of(device), now)) {
        channel.controller.go_bus_off();
    }
}

bool VirtualBox::bus_off(const Device& device, Channel& channel, Clock::time_point now) {
    settle_bus_off(device, channel, now);
    return channel.controller.bus_off();
}

ServoModule& VirtualBox::module_of(const Device& device, const Channel& channel) {
    return modules_[{device.index, channel.index}];
}

void VirtualBox::push(Channel& channel, const ZCAN_RECEIVE_FD_DATA& record) {
    if (channel.queue.size() < kReceiveQueueLimit) {
        channel.queue.push_back(record);
    }
}

void VirtualBox::deliver(const Device& device, Channel& channel,
                         const std::vector<ModuleFrame>& frames) {
    for (const auto& frame : frames) {
        ZCAN_RECEIVE_FD_DATA record{};
        record.frame.can_id = kModuleToHostId;
        record.frame.len = static_cast<std::uint8_t>(frame.data.size());
        record.frame.flags = kCanFdBrs;
        std::copy(frame.data.begin(), frame.data.end(), record.frame.data);
        record.timestamp = micros_since(device.opened_at, frame.time);
        push(channel, record);
    }
}

void VirtualBox::run_telemetry(const Device& device, Channel& channel, Clock::time_point now) {
    auto& module = module_of(device, channel);
    if (!module_ready(device, now) || settings_of(device).nobody_on_bus) {
        module.restart_telemetry();  // nothing falls due before the module has power, or is there
        return;
    }
    const auto frames = module.telemetry(settings_of(device), now);
    if (!bus_off(device, channel, now)) {  // a bus-off controller takes nothing off the bus
        deliver(device, channel, frames);
    }
}

std::uint32_t VirtualBox::channel_call(std::string_view function, void* handle,
                                       const ChannelWork& work) {
    std::lock_guard lock(mutex_);
    const auto ref = find_channel(handle);
    auto result = take_rule(function, ref.channel != nullptr ? key_of(ref.channel->index) : "");
    if (!result) {
        result = ref.channel != nullptr ? work(*ref.device, *ref.channel) : kStatusErr;
    }
    log_call(function, channel_name(handle, ref), text(std::uint64_t{*result}));
    return *result;
}

std::uint32_t VirtualBox::start(Device& device, Channel& channel) {
    channel.open = true;
    channel.started = true;
    faults_.started({device.index, channel.index}, Clock::now());
    return kStatusOk;
}

std::uint32_t VirtualBox::stop(Device& device, Channel& channel) {
    settle_bus_off(device, channel, Clock::now());  // a bus-off that fell due is spent by the reset
    channel.controller = BusController{};
    channel.open = false;
    channel.started = false;
    channel.queue.clear();
    changed_.notify_all();
    return kStatusOk;
}

std::uint32_t VirtualBox::clear(Device& device, Channel& channel) {
    if (const auto now = Clock::now(); online(device, now)) {
        run_telemetry(device, channel, now);
    }
    channel.queue.clear();
    return kStatusOk;
}

}  // namespace talo::sim
