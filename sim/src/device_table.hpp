#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bench.hpp"
#include "box_channel.hpp"

// The open devices of the virtual box and their channels, found by the handles the host holds.
// Handles are never reused: one of a closed device or channel finds nothing.
namespace talo::sim {

struct BoxDevice {
    std::uintptr_t handle = 0;
    std::uint32_t index = 0;
    Clock::time_point opened_at;
    BoxSettings environment;                  // read at its open
    std::string hardware_type;                // what the device information reports
    std::string serial;
    std::map<std::uint32_t, BitRates> rates;  // by channel, as the host set them
    std::map<std::uint32_t, BoxChannel> channels;
};

// A channel the host named, and its device; both null for a handle the box does not know.
struct ChannelRef {
    BoxDevice* device = nullptr;
    BoxChannel* channel = nullptr;
};

class DeviceTable {
public:
    BoxDevice& add(std::uint32_t index, Clock::time_point now, const BoxSettings& environment);
    void erase(const BoxDevice& device) { devices_.erase(device.handle); }
    void clear() { devices_.clear(); }
    bool has_index(std::uint32_t index) const;
    // Channel `index` of `device`, with a handle of its own from its first set-up on.
    BoxChannel& channel(BoxDevice& device, std::uint32_t index);

    BoxDevice* find(void* handle);
    ChannelRef find_channel(void* handle);
    // The open channel `channel` of the open device `device_index`; nothing when there is none.
    BoxChannel* find_open(std::uint32_t device_index, std::uint32_t channel);
    void for_each_channel(const std::function<void(BoxDevice&, BoxChannel&)>& visit);
    unsigned open_devices() const { return static_cast<unsigned>(devices_.size()); }
    unsigned open_channels() const;

private:
    std::uintptr_t next_handle();

    std::uintptr_t last_handle_ = 0x5A10'0000;
    std::map<std::uintptr_t, BoxDevice> devices_;
};

void* to_handle(std::uintptr_t value);

// How the call log names a device or a channel: "dev0", "dev0/ch1"; "null" for a null handle,
// "?" for one the box does not know.
std::string device_name(void* handle, const BoxDevice* device);
std::string channel_name(void* handle, const ChannelRef& ref);
std::string device_text(std::uint32_t index);
std::string channel_text(std::uint32_t device_index, std::uint32_t channel);

}  // namespace talo::sim
