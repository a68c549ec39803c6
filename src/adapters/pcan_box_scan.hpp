#pragma once

// The PCAN channels PCAN-Basic reports attached, as a scan lists them.

#include <stop_token>
#include <vector>

#include "adapters/box_scan.hpp"

namespace talo::pcan {

// The attached channels with a name here (PCAN_USBBUS1..16), in the library's order.
std::vector<FoundBox> scan_attached(const FoundBoxHandler& on_found, std::stop_token stop);

}  // namespace talo::pcan
