#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace talo {

// The bit-rate pairs a user chooses from, by the label the window and the console program show.
struct BitrateOption {
    std::string_view label;
    std::int64_t nominal_bitrate;
    std::int64_t data_bitrate;
};

inline constexpr std::array<BitrateOption, 4> BITRATE_OPTIONS{{
    {"1M + 5M", 1'000'000, 5'000'000},
    {"1M + 4M", 1'000'000, 4'000'000},
    {"1M + 2M", 1'000'000, 2'000'000},
    {"1M + 1M", 1'000'000, 1'000'000},
}};

// The option with this label; throws std::invalid_argument "请选择 CANFD 速率" for any other text.
const BitrateOption& bitrate_option(std::string_view label);

}  // namespace talo
