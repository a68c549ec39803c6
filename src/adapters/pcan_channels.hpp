#pragma once

// The PCAN USB channels by name, and the ones PCAN-Basic detects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/pcan_library.hpp"
#include "transport/adapter.hpp"

namespace talo::pcan {

// The handle of "PCAN_USBBUS1".."PCAN_USBBUS16"; absent for any other text.
std::optional<std::uint16_t> channel_handle(std::string_view name);

// One channel the library reports attached, by its name here, with its record.
struct AttachedChannel {
    std::string channel;      // "PCAN_USBBUS3"
    std::string device_name;  // the record's name up to its NUL, without bytes beyond ASCII
    TPCANChannelInformation info;
};

// The attached channels the library reports that have a name here, in its order; empty when it
// reports none or fails on the way.
std::vector<AttachedChannel> attached_channels(const Library& library);

// attached_channels() as the adapter lists them: every field of the record in the description,
// the device ID (when not 0) as the serial.
std::vector<ChannelInfo> detect_channels(const Library& library);

// PCAN_USBBUS1..16, for when the library detects none.
std::vector<ChannelInfo> fixed_channels();

}  // namespace talo::pcan
