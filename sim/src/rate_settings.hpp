#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "channel_bus.hpp"

// The bit rates the host sets through ZLG's ZCAN_SetValue paths ("0/canfd_abit_baud_rate") and
// Chuangxin's ZCAN_SetAbitBaud and ZCAN_SetDbitBaud.
namespace talo::sim {

// One rate of one channel, as a setting call gave it.
struct RateSetting {
    std::uint32_t channel = 0;
    bool nominal = true;  // the arbitration rate; else the data rate
    std::uint32_t bit_rate = 0;
};

// Whether ZCAN_SetValue takes `value` for `path`: any value for any key, a decimal number above 0
// for the two bit-rate keys.
bool valid_setting(std::string_view path, std::string_view value);
// The rate a valid ZCAN_SetValue call sets; nothing for another key.
std::optional<RateSetting> rate_of_path(std::string_view path, std::string_view value);
// The rate a Chuangxin setting call sets; nothing for another function, or a rate of 0.
std::optional<RateSetting> rate_of_call(std::string_view function, std::uint32_t channel,
                                        std::uint32_t value);

void apply(BitRates& rates, const RateSetting& setting);

}  // namespace talo::sim
