#pragma once

#include <string_view>

// What tells the ZLG box from the Chuangxin box. Each build links exactly one definition of
// box_vendor(), together with the driver functions only that vendor's library exports.
namespace talo::sim {

struct Vendor {
    std::string_view default_serial;
    std::string_view hardware_type;
    bool has_tx_echo;  // a transmitted frame with the echo flag comes back as a received one
};

const Vendor& box_vendor();

}  // namespace talo::sim
