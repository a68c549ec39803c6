#pragma once

// The PCAN USB channels by name, and the ones PCAN-Basic detects.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/pcan_library.hpp"
#include "transport/adapter.hpp"

namespace talo::pcan {

// The handle of "PCAN_USBBUS1".."PCAN_USBBUS16"; absent for any other text.
std::optional<std::uint16_t> channel_handle(std::string_view name);

// The channels the library reports that have a name here, in its order; empty when it reports
// none or fails on the way.
std::vector<ChannelInfo> detect_channels(const Library& library);

// PCAN_USBBUS1..16, for when the library detects none.
std::vector<ChannelInfo> fixed_channels();

}  // namespace talo::pcan
