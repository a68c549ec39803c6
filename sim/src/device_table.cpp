/*
 * Keeps the open devices in a map by handle, each owning its channels in a map by index, and hands
 * out pointers and references into those maps. Map entries do not move, so such a pointer outlasts
 * the adding of others but not the erasing of its own device. Devices and channels draw their
 * handles from one counter, so that a value names one of them at most. There is no lock here;
 * VirtualBox's driver functions hold their mutex around these calls.
 */
#include "device_table.hpp"

#include <algorithm>

namespace talo::sim {

namespace {

constexpr std::uintptr_t kHandleStep = 0x40;

std::uintptr_t from_handle(void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

// Does not look for a second device of the same index; open_device asks has_index first.
BoxDevice& DeviceTable::add(std::uint32_t index, Clock::time_point now,
                            const BoxSettings& environment) {
    const auto handle = next_handle();
    return devices_
        .emplace(handle, BoxDevice{.handle = handle,
                                   .index = index,
                                   .opened_at = now,
                                   .environment = environment,
                                   .hardware_type = {},
                                   .serial = {},
                                   .rates = {},
                                   .channels = {}})
        .first->second;
}

bool DeviceTable::has_index(std::uint32_t index) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& entry) { return entry.second.index == index; });
}

// The map creates a missing channel with handle 0, which marks it as new. Setting the same channel
// up again finds the handle already there and keeps it, so the host's pointer remains good.
BoxChannel& DeviceTable::channel(BoxDevice& device, std::uint32_t index) {
    auto& channel = device.channels[index];
    if (channel.handle == 0) {
        channel.handle = next_handle();
        channel.index = index;
    }
    return channel;
}

BoxDevice* DeviceTable::find(void* handle) {
    const auto found = devices_.find(from_handle(handle));
    return found == devices_.end() ? nullptr : &found->second;
}

// Searches through every device, since the outer map knows only device handles. A device's handle
// given here finds nothing.
ChannelRef DeviceTable::find_channel(void* handle) {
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

// A channel that was set up but is not open counts as missing.
BoxChannel* DeviceTable::find_open(std::uint32_t device_index, std::uint32_t channel_index) {
    for (auto& [handle, device] : devices_) {
        const auto channel = device.channels.find(channel_index);
        if (device.index == device_index && channel != device.channels.end() &&
            channel->second.open) {
            return &channel->second;
        }
    }
    return nullptr;
}

void DeviceTable::for_each_channel(const std::function<void(BoxDevice&, BoxChannel&)>& visit) {
    for (auto& [handle, device] : devices_) {
        for (auto& [index, channel] : device.channels) {
            visit(device, channel);
        }
    }
}

unsigned DeviceTable::open_channels() const {
    unsigned count = 0;
    for (const auto& [handle, device] : devices_) {
        count += static_cast<unsigned>(
            std::count_if(device.channels.begin(), device.channels.end(),
                          [](const auto& entry) { return entry.second.open; }));
    }
    return count;
}

// Steps before returning, so the first handle is 0x5A100040 and 0 is left to mean "none". clear()
// does not turn the counter back, which keeps handles from before it unknown.
std::uintptr_t DeviceTable::next_handle() {
    last_handle_ += kHandleStep;
    return last_handle_;
}

void* to_handle(std::uintptr_t value) {
    // Handles are numbers the host only hands back; none is ever dereferenced.
    return reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
}

std::string device_text(std::uint32_t index) {
    return "dev" + std::to_string(index);
}

std::string channel_text(std::uint32_t device_index, std::uint32_t channel) {
    return device_text(device_index) + "/ch" + std::to_string(channel);
}

std::string device_name(void* handle, const BoxDevice* device) {
    if (handle == nullptr) {
        return "null";
    }
    return device == nullptr ? "?" : device_text(device->index);
}

// The device is read only when the channel is there; find_channel sets both or neither.
std::string channel_name(void* handle, const ChannelRef& ref) {
    if (handle == nullptr) {
        return "null";
    }
    return ref.channel == nullptr ? "?" : channel_text(ref.device->index, ref.channel->index);
}

}  // namespace talo::sim
