#pragma once

// The text that explains a ZCAN device that would not open, with the devices Windows lists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/zcan_channel.hpp"
#include "adapters/zcan_vendor.hpp"

namespace talo::zcan {

// What went wrong when ZCAN_OpenDevice gave no device, one line per fact: the selection and
// library, the Windows last error (when not 0), the CAN-related devices Windows lists, for
// Chuangxin a hint when one of them looks like a ZLG box, and the vendor's advice.
std::string format_open_device_error(const ZcanVendor& vendor, const ZcanChannelSpec& spec,
                                     std::string_view dll_path, std::uint32_t last_error,
                                     std::string_view last_error_text,
                                     const std::vector<std::string>& devices);

// The same, with the system's text for `last_error` and, when `list_devices`, the devices Windows
// reports now (asked of a PowerShell child: seconds, not milliseconds).
std::string open_device_error(const ZcanVendor& vendor, const ZcanChannelSpec& spec,
                              std::string_view dll_path, std::uint32_t last_error,
                              bool list_devices = true);

// A device line that names a ZLG USBCANFD-100U, -MINI or -200U.
bool looks_like_zlg_usbcanfd(std::string_view text);

}  // namespace talo::zcan
