#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>

#include "adapters/box_scan.hpp"

namespace talo {

// One entry of the list "CANFD 通道": what it shows and the channel index it stands for.
struct ChannelItem {
    QString text;
    std::int64_t index = 0;

    bool operator==(const ChannelItem&) const = default;
};

// A ZCAN box's channels: "通道 0" to "通道 {channels - 1}".
std::vector<ChannelItem> zcan_channel_items(int channels);

// PCAN_USBBUS1 to PCAN_USBBUS16: the attached channels first, in the order PCAN-Basic reports
// them, each with its device's name, device ID and use as a scan lists it
// ("PCAN_USBBUS3 PCAN-USB FD 设备 ID 5 可用"); then the others by number, by name alone.
std::vector<ChannelItem> pcan_channel_items(const std::vector<FoundBox>& attached);

// The channel index of a PCAN channel's name: "PCAN_USBBUS12" gives 11; none for another text.
std::optional<std::int64_t> pcan_channel_index(std::string_view name);

}  // namespace talo
