/*
 * Offers a fixed list of channels and passes a bus configuration to the driver with one call per
 * setting. The open device, the loaded function table and the call wrapper come from the base
 * class. Each result goes through one check, which either throws an open error or lets the refusal
 * pass.
 */
#include "adapters/cx_adapter.hpp"

#include <string>

#include "transport/errors.hpp"

namespace talo {

std::vector<ChannelInfo> CxAdapter::enumerate_channels() {
    return {
        {.adapter = "cx",
         .channel = "USBCANFD_200U:0:0",
         .description = "创芯 USBCANFD_200U 设备 0 通道 0"},
        {.adapter = "cx",
         .channel = "USBCANFD_200U:0:1",
         .description = "创芯 USBCANFD_200U 设备 0 通道 1"},
        {.adapter = "cx",
         .channel = "USBCANFD_100U:0:0",
         .description = "创芯 USBCANFD_100U 设备 0 通道 0"},
        {.adapter = "cx",
         .channel = "USBCANFD_MINI:0:0",
         .description = "创芯 USBCANFD_MINI / 100U-mini 设备 0 通道 0"},
    };
}

// Settings are applied in order, and the first refused required one throws, so the calls after it
// are not made.
void CxAdapter::apply_channel_settings(const zcan::ZcanChannelSpec& spec, const BusConfig& config) {
    const zcan::ZcanFunctions& fn = library()->fn;
    const zcan::DeviceHandle device = device_handle();
    const auto channel = static_cast<std::uint32_t>(spec.channel_index);
    set_uint_value("ZCAN_SetAbitBaud",
                   call(fn.ZCAN_SetAbitBaud, device, channel,
                        static_cast<std::uint32_t>(config.nominal_bitrate)),
                   true);
    set_uint_value(
        "ZCAN_SetDbitBaud",
        call(fn.ZCAN_SetDbitBaud, device, channel, static_cast<std::uint32_t>(config.data_bitrate)),
        true);
    set_uint_value("ZCAN_SetCANFDStandard",
                   call(fn.ZCAN_SetCANFDStandard, device, channel,
                        static_cast<std::uint32_t>(config.cx_canfd_standard)),
                   true);
    // Not required: a refusal is ignored and the open carries on. Off is sent explicitly as 0, not
    // skipped.
    set_uint_value("ZCAN_SetResistanceEnable",
                   call(fn.ZCAN_SetResistanceEnable, device, channel,
                        std::uint32_t{config.cx_terminating_resistance ? 1U : 0U}),
                   false);
}

// The name serves only the error text; the driver call has already been made when its result
// arrives here.
void CxAdapter::set_uint_value(std::string_view name, std::uint32_t ret, bool required) const {
    if (required && ret != zcan::STATUS_OK) {
        throw AdapterOpenError("调用创芯 " + std::string(name) +
                               " 失败: " + zcan::status_name(vendor(), ret));
    }
}

}  // namespace talo
