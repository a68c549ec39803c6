#pragma once

// The scan of one ZCAN vendor's boxes, and the search for a box by its serial.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "adapters/box_scan.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zcan_vendor.hpp"

namespace talo::zcan {

// Opens every (model, index) the vendor offers one at a time, reads the device information and
// closes the device at once; each box once, by its serial.
std::vector<FoundBox> scan_boxes(const ZcanVendor& vendor,
                                 const std::optional<std::filesystem::path>& lib_dir,
                                 const FoundBoxHandler& on_found, std::stop_token stop);

}  // namespace talo::zcan
