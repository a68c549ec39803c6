#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pcan_records.hpp"

// The channels detection (PCAN_ATTACHED_CHANNELS) reports.
namespace talo::sim::pcan {

inline constexpr const char* kDefaultDeviceName = "PCAN-USB Pro FD";
inline constexpr const char* kAttachedVariable = "TALO_PCAN_SIM_ATTACHED";

struct AttachedChannel {
    Handle channel = 0;
    std::uint8_t controller = 0;
    std::uint32_t device_id = 0;
    std::uint32_t condition = kChannelAvailable;
    std::string device_name;
};

// One PCAN-USB Pro FD with device ID 1: PCAN_USBBUS1 and PCAN_USBBUS2.
std::vector<AttachedChannel> default_attached();

// The channels TALO_PCAN_SIM_ATTACHED lists: entries "channel,device name,device ID[,condition]"
// separated by ";", the channel PCAN_USBBUS1..16 or a handle in hex (0x41), the condition
// available (the default), occupied, pcanview or unavailable; "none" lists no channel. Each
// channel's controller number counts the entries before it of the same device (name and ID).
// Unset, empty or unreadable in any entry: default_attached().
std::vector<AttachedChannel> attached_from_environment();

// CAN_GetValue of PCAN_ATTACHED_CHANNELS: the records, in order, into a buffer that must hold all
// of them; a channel `initialised` says is reported occupied.
Status fill_attached(const std::vector<AttachedChannel>& channels,
                     const std::function<bool(Handle)>& initialised, void* buffer,
                     std::uint32_t length);

}  // namespace talo::sim::pcan
