#include "adapters/zcan_box_scan.hpp"

namespace talo::zcan {

std::vector<FoundBox> scan_boxes(const ZcanVendor& vendor,
                                 const std::optional<std::filesystem::path>& lib_dir,
                                 const FoundBoxHandler& on_found, std::stop_token stop) {
    static_cast<void>(load_zcan_library(vendor, lib_dir));
    static_cast<void>(on_found);
    static_cast<void>(stop);
    return {};
}

}  // namespace talo::zcan
