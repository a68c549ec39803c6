/*
 * Finds a bit-rate pair by exact label match and returns a reference into the static table.
 */
#include "frontend/bitrate_options.hpp"

#include <stdexcept>

namespace talo {

const BitrateOption& bitrate_option(std::string_view label) {
    for (const auto& option : BITRATE_OPTIONS) {
        if (option.label == label) {
            return option;
        }
    }
    throw std::invalid_argument("请选择 CANFD 速率");
}

}  // namespace talo
