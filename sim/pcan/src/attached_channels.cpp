#include "attached_channels.hpp"

#include <algorithm>
#include <cstring>

namespace talo::sim::pcan {

std::vector<AttachedChannel> default_attached() {
    return {
        {.channel = 0x51, .controller = 0, .device_id = 1, .device_name = kDefaultDeviceName},
        {.channel = 0x52, .controller = 1, .device_id = 1, .device_name = kDefaultDeviceName},
    };
}

Status fill_attached(const std::vector<AttachedChannel>& channels,
                     const std::function<bool(Handle)>& initialised, void* buffer,
                     std::uint32_t length) {
    const std::size_t size = channels.size() * sizeof(TPCANChannelInformation);
    if (buffer == nullptr || length < size) {
        return kIllParamVal;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (const auto& attached : channels) {
        TPCANChannelInformation info{};
        info.channel_handle = attached.channel;
        info.device_type = kDeviceTypeUsb;
        info.controller_number = attached.controller;
        info.device_features = kFeatureFd;
        const auto name = std::min(attached.device_name.size(), sizeof info.device_name - 1);
        std::memcpy(info.device_name, attached.device_name.data(), name);
        info.device_id = attached.device_id;
        info.channel_condition =
            initialised(attached.channel) ? kChannelOccupied : attached.condition;
        std::memcpy(out, &info, sizeof info);
        out += sizeof info;
    }
    return kOk;
}

}  // namespace talo::sim::pcan
