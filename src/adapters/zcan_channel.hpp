#pragma once

// Which device and channel a ZCAN open selects, and the text that explains a device that would
// not open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/zcan_vendor.hpp"
#include "models/bus_config.hpp"

namespace talo::zcan {

// The device and channel an open selects.
struct ZcanChannelSpec {
    std::int64_t device_type = 0;  // handed to ZCAN_OpenDevice
    std::string device_type_name;
    std::int64_t device_index = 0;
    std::int64_t channel_index = 0;

    // "{device_type_name}:{device_index}:{channel_index}", e.g. USBCANFD_200U:0:1.
    std::string label() const;
    bool operator==(const ZcanChannelSpec&) const = default;
};

// The two vendors' selections are the same record.
using ZlgChannelSpec = ZcanChannelSpec;
using CxChannelSpec = ZcanChannelSpec;

// The integer reading of the selection grammar: surrounding white space, an optional sign, then
// decimal without leading zeros (zero itself may be several zeros) or 0x / 0o / 0b and digits
// of that base; one "_" may stand between two digits. Absent for any other text, and for a value
// beyond 64 bits.
std::optional<std::int64_t> parse_auto_base_integer(std::string_view text);
bool is_int_like(std::string_view text);

// "CAN1", "ch01", "Channel2" (any letter case, decimal digits), or an auto-base integer. Throws
// std::invalid_argument for anything else.
std::int64_t parse_channel_index(std::string_view text);

// Trimmed, upper case, "-" and blanks turned into "_", a leading "ZCAN_" removed by the
// vendor's rule.
std::string normalize_device_name(const ZcanVendor& vendor, std::string_view text);

// (number, name) of a device type given as a name, a number or nothing (USBCANFD_200U).
// A number need not be in the table; a name must, else AdapterOpenError.
std::pair<std::int64_t, std::string> parse_device_type(const ZcanVendor& vendor,
                                                       const DeviceTypeValue& value);

// The selection of an open: the vendor's device fields, overridden by a channel text of one to
// three parts ("1", "2:1", "USBCANFD_200U:0:1") unless it is empty or a PCAN channel name.
// Throws AdapterOpenError for a malformed text, an unknown device type or a negative index,
// std::invalid_argument for a number that does not read.
ZcanChannelSpec parse_channel_spec(const ZcanVendor& vendor, const BusConfig& config);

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
