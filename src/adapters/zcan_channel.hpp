#pragma once

// Which device and channel a ZCAN open selects, read from the channel text and the vendor's
// device fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Upper case with every "-" and blank turned into "_", as device names are compared.
std::string upper_underscored(std::string_view text);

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

}  // namespace talo::zcan
