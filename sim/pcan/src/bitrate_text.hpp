#pragma once

#include <optional>
#include <string_view>

#include "channel_bus.hpp"

namespace talo::sim::pcan {

// The rates of an FD bit-rate text CAN_InitializeFD takes: comma-separated key=value pairs, a
// clock (f_clock in Hz or f_clock_mhz) of 20, 24, 30, 40, 60 or 80 MHz and the eight timing
// fields within PCAN-Basic's ranges, each once, nothing else. A bit is (1 + tseg1 + tseg2)
// quanta of brp clock periods. Nothing for any other text.
std::optional<BitRates> bitrates_of(std::string_view text);

}  // namespace talo::sim::pcan
