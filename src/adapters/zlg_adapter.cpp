/*
 * Offers ZLG channels from a fixed table and hands a channel's settings to the driver as text
 * key/value pairs. apply_channel_settings builds the keys and passes them one at a time to
 * set_text_value, which needs a loaded library and an open device handle.
 */
#include "adapters/zlg_adapter.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "transport/errors.hpp"

namespace talo {

namespace {

// Device types offered for selection, with their channel counts.
constexpr std::pair<std::string_view, int> kListedDevices[] = {
    {"USBCANFD_100U", 1}, {"USBCANFD_200U", 2}, {"USBCANFD_400U", 4},
    {"USBCANFD_800U", 8}, {"USBCANFD_800H", 8}, {"ZPSCANFD_USB", 3}, {"USBCANFD_MINI", 1},
};

ChannelInfo listed_channel(std::string_view device_type, int channel) {
    const std::string type(device_type);
    const std::string index = std::to_string(channel);
    // The device index is fixed at 0, so channel 1 of a USBCANFD_200U becomes "USBCANFD_200U:0:1";
    // a second box of the same type gets no entry.
    return {.adapter = "zlg",
            .channel = type + ":0:" + index,
            .description = "周立功 " + type + " 设备 0 通道 " + index};
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

}  // namespace

std::vector<ChannelInfo> ZlgAdapter::enumerate_channels() {
    std::vector<ChannelInfo> channels;
    for (const auto& [device_type, count] : kListedDevices) {
        for (int channel = 0; channel < count; ++channel) {
            channels.push_back(listed_channel(device_type, channel));
        }
    }
    return channels;
}

void ZlgAdapter::apply_channel_settings(const zcan::ZcanChannelSpec& spec,
                                        const BusConfig& config) {
    const std::string channel = std::to_string(spec.channel_index);
    // Keys start with the channel index, as in "1/canfd_abit_baud_rate" for channel 1. Both bit
    // rates are required: a refusal throws, and the keys after it are not written.
    set_text_value(channel + "/canfd_abit_baud_rate", std::to_string(config.nominal_bitrate), true);
    set_text_value(channel + "/canfd_dbit_baud_rate", std::to_string(config.data_bitrate), true);
    // The driver's key is spelled so.
    set_text_value(channel + "/initenal_resistance", flag(config.zlg_terminating_resistance),
                   false);
    set_text_value(channel + "/set_device_tx_echo", flag(config.receive_own_messages), false);
    // Receive merging is a device-wide switch and always lives under channel 0.
    set_text_value("0/set_device_recv_merge", "0", false);
}

void ZlgAdapter::set_text_value(const std::string& path, const std::string& value, bool required) {
    // Checked before the call because both pointers are used in it; it throws for optional keys
    // too.
    if (library() == nullptr || device_handle() == nullptr) {
        throw TransportError("周立功适配器尚未打开");
    }
    const std::uint32_t result =
        call(library()->fn.ZCAN_SetValue, device_handle(), path.c_str(), value.c_str());
    // A refused optional key is dropped without a log line, so the open goes on with whatever the
    // driver has in effect.
    if (required && result != zcan::STATUS_OK) {
        throw AdapterOpenError("设置周立功参数失败 " + path + "=" + value + ": " +
                               zcan::status_name(vendor(), result));
    }
}

}  // namespace talo
