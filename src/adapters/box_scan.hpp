#pragma once

// Finding the boxes that are plugged in: each ZCAN model's device indices opened one at a time
// and closed at once, or the channels PCAN-Basic reports attached.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "models/bus_config.hpp"

namespace talo {

// One box a scan found (ZLG, Chuangxin), or one attached PCAN channel.
struct FoundBox {
    std::string adapter;  // "zlg", "cx" or "pcan"
    // ZCAN: the model the box reports ("USBCANFD-400U"), its device-type number, and the index
    // it opened at under that number (or, from a driver that opens it under another model's
    // number only, that index).
    std::string model;
    std::int64_t device_type = 0;
    std::int64_t device_index = 0;
    std::string serial;  // ZCAN: the box's serial; PCAN: its device ID in decimal
    int channel_count = 0;
    std::string firmware;  // ZCAN: "V1.01"; empty for PCAN
    // PCAN: the channel ("PCAN_USBBUS3"), the device's name ("PCAN-USB FD") and its condition.
    std::string channel;
    std::string device_name;
    enum class Use { unknown, available, occupied, pcan_view, unavailable };
    Use use = Use::unknown;

    bool operator==(const FoundBox&) const = default;
};

// Called for each box as it is found, and again for a box found before whose facts a later open
// changed (the same serial found under its own model number at another index).
using FoundBoxHandler = std::function<void(const FoundBox&)>;

// The boxes of one adapter family that are plugged in, each listed once (ZCAN: by serial), in
// the order they were found. ZLG: every model of USB_CANFD_MODELS at every device index;
// Chuangxin: USBCANFD-200U at every index (its library knows no other model); PCAN: the attached
// channels. The library is found as a run finds it (the lib-dir fields of `bus`). A stop request
// ends the scan after the open in progress, with what was found. Throws AdapterOpenError for an
// unsupported name or a library that does not load; a box that does not open is no failure.
std::vector<FoundBox> scan_boxes(const std::string& adapter, const BusConfig& bus,
                                 const FoundBoxHandler& on_found = {},
                                 const std::stop_token& stop = {});

// One line for a user: "周立功 USBCANFD-200U 索引 0 序列号 ZLG0123 通道数 2";
// "PCAN PCAN_USBBUS3 PCAN-USB FD 设备 ID 5 可用".
std::string found_box_line(const FoundBox& box);

// "未找到 CAN 盒": what a scan that found nothing says.
inline constexpr std::string_view NO_BOX_FOUND = "未找到 CAN 盒";

}  // namespace talo
