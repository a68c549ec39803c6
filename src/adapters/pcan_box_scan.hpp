#pragma once

// The PCAN channels PCAN-Basic reports attached, as a scan lists them.

#include <stop_token>
#include <vector>

#include "adapters/box_scan.hpp"

namespace talo::pcan {

// The attached channels with a name here (PCAN_USBBUS1..16), in the library's order, each passed
// to `on_found` as it is listed: the device ID in decimal as the serial (empty for 0), the number
// of attached channels of the same device (name and ID) as the channel count, the condition as
// the use. A library that reports none or fails the query gives none; one that does not load
// throws AdapterOpenError. A stop requested before the query gives none.
std::vector<FoundBox> scan_attached(const FoundBoxHandler& on_found, const std::stop_token& stop);

}  // namespace talo::pcan
