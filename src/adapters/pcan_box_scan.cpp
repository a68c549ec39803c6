#include "adapters/pcan_box_scan.hpp"

#include "adapters/pcan_library.hpp"

namespace talo::pcan {

std::vector<FoundBox> scan_attached(const FoundBoxHandler& on_found, std::stop_token stop) {
    static_cast<void>(require_library());
    static_cast<void>(on_found);
    static_cast<void>(stop);
    return {};
}

}  // namespace talo::pcan
