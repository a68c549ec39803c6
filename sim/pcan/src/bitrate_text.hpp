#pragma once

#include <string_view>

namespace talo::sim::pcan {

// Whether `text` is an FD bit-rate text CAN_InitializeFD takes: comma-separated key=value pairs,
// a clock (f_clock in Hz or f_clock_mhz) of 20, 24, 30, 40, 60 or 80 MHz and the eight timing
// fields within PCAN-Basic's ranges, each once, nothing else.
bool valid_bitrate(std::string_view text);

}  // namespace talo::sim::pcan
