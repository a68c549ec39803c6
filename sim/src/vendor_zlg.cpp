// The ZLG box: transmit echo, configuration by text keys.
#include "export.hpp"

#include <cstdint>

#include "vendor.hpp"
#include "virtual_box.hpp"

namespace talo::sim {

// The static constant outlives every caller's reference to it.
const Vendor& box_vendor() {
    static constexpr Vendor kZlg{
        .default_serial = "SIMZLG00000001", .hardware_type = "USBCANFD-200U", .has_tx_echo = true};
    return kZlg;
}

}  // namespace talo::sim

// The channel is part of the path: "0/canfd_abit_baud_rate" with "500000" sets channel 0. A null
// path or value fails unless a rule answers.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_SetValue(void* device, const char* path,
                                                          const char* value) {
    return talo::sim::VirtualBox::called().set_value(device, path, value);
}
