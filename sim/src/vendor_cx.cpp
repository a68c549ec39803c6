// The Chuangxin box: one set function per channel setting, no transmit echo.
#include "export.hpp"

#include <cstdint>

#include "vendor.hpp"
#include "virtual_box.hpp"

namespace talo::sim {

// The static constant lives as long as the process, so callers may keep the reference and the
// views in it.
const Vendor& box_vendor() {
    static constexpr Vendor kChuangxin{
        .default_serial = "SIMCX000000001", .hardware_type = "USBCANFD-200U", .has_tx_echo = false};
    return kChuangxin;
}

}  // namespace talo::sim

// The name passed on is more than a label for the log: rate_of_call compares it letter by letter
// to find the arbitration rate. With a different spelling the call would still succeed, but the
// rate would not be stored.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_SetAbitBaud(void* device, std::uint32_t channel,
                                                             std::uint32_t bit_rate) {
    return talo::sim::VirtualBox::called().set_channel_value("ZCAN_SetAbitBaud", device, channel,
                                                             bit_rate);
}

// Stored as the data rate. A bit_rate of 0 is answered like any other value but leaves the stored
// rate as it was.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_SetDbitBaud(void* device, std::uint32_t channel,
                                                             std::uint32_t bit_rate) {
    return talo::sim::VirtualBox::called().set_channel_value("ZCAN_SetDbitBaud", device, channel,
                                                             bit_rate);
}

// The standard is logged and not stored; the result depends only on a rule or on whether the
// device is known.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_SetCANFDStandard(void* device,
                                                                  std::uint32_t channel,
                                                                  std::uint32_t standard) {
    return talo::sim::VirtualBox::called().set_channel_value("ZCAN_SetCANFDStandard", device,
                                                             channel, standard);
}

// Logged and answered in the same way, with no effect on the simulated bus.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_SetResistanceEnable(void* device,
                                                                     std::uint32_t channel,
                                                                     std::uint32_t enable) {
    return talo::sim::VirtualBox::called().set_channel_value("ZCAN_SetResistanceEnable", device,
                                                             channel, enable);
}
