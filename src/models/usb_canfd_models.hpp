#pragma once

// The USB CAN FD boxes of ZLG's line that the window and the scan offer, with their device-type
// numbers and channel counts.

#include <array>
#include <cstdint>
#include <string_view>

namespace talo {

struct UsbCanfdModel {
    std::string_view label;      // as the box reports it and the window shows it: "USBCANFD-200U"
    std::string_view type_name;  // the name of the device-type table: "USBCANFD_200U"
    std::int64_t device_type = 0;  // handed to ZCAN_OpenDevice
    int channels = 0;
};

// In the order the window lists them; the first is the default.
inline constexpr std::array<UsbCanfdModel, 6> USB_CANFD_MODELS{{
    {"USBCANFD-200U", "USBCANFD_200U", 41, 2},
    {"USBCANFD-100U", "USBCANFD_100U", 42, 1},
    {"USBCANFD-400U", "USBCANFD_400U", 76, 4},
    {"USBCANFD-800U", "USBCANFD_800U", 59, 8},
    {"USBCANFD-800H", "USBCANFD_800H", 85, 8},
    {"USBCANFD-MINI", "USBCANFD_MINI", 43, 1},
}};

// Device indices a user may pick and a scan tries: 0 to USB_CANFD_DEVICE_INDICES - 1.
inline constexpr int USB_CANFD_DEVICE_INDICES = 8;

// The model of a label or type name, in any letter case, with "-", "_" or a blank between its
// words ("usbcanfd-400u", "USBCANFD_400U", "USBCANFD 400U"); null for any other text.
const UsbCanfdModel* find_usb_canfd_model(std::string_view text);

// The model of a device-type number; null for a number none of them has.
const UsbCanfdModel* find_usb_canfd_model(std::int64_t device_type);

}  // namespace talo
