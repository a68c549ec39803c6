#pragma once

#include <cstdint>

#include "bus_controller.hpp"
#include "zcan_records.hpp"

// A channel's controller as the ZCAN functions show it.
namespace talo::sim {

// The state as bits of ZCAN_CHANNEL_ERR_INFO's error code: 0x02 warning, 0x04 error passive,
// 0x20 bus-off, none while error active.
std::uint32_t error_bits(const BusController& controller);
// ZCAN_ReadChannelStatus's record: the counters in their registers, every other field 0.
ZCAN_CHANNEL_STATUS status_record(const BusController& controller);

}  // namespace talo::sim
