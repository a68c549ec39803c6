/*
 * Turns one snapshot of the attached channel records into scan entries, using queries alone and
 * initialising no channel. Each entry is derived from its own record, except the channel count,
 * which compares that record with the whole snapshot.
 */
#include "adapters/pcan_box_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "adapters/pcan_channels.hpp"
#include "adapters/pcan_library.hpp"

namespace talo::pcan {

namespace {

// The condition is compared as a whole value, not bit by bit; a value without a case here becomes
// unknown instead of failing the scan.
FoundBox::Use use_of(std::uint32_t condition) {
    switch (condition) {
        case PCAN_CHANNEL_UNAVAILABLE:
            return FoundBox::Use::unavailable;
        case PCAN_CHANNEL_AVAILABLE:
            return FoundBox::Use::available;
        case PCAN_CHANNEL_OCCUPIED:
            return FoundBox::Use::occupied;
        case PCAN_CHANNEL_PCANVIEW:
            return FoundBox::Use::pcan_view;
        default:
            return FoundBox::Use::unknown;
    }
}

bool same_device(const AttachedChannel& a, const AttachedChannel& b) {
    return a.device_name == b.device_name && a.info.device_id == b.info.device_id;
}

}  // namespace

std::vector<FoundBox> scan_attached(const FoundBoxHandler& on_found, const std::stop_token& stop) {
    // Loading comes before the stop check, so a library that cannot load throws even when a stop
    // was already requested.
    const Library& library = require_library();
    if (stop.stop_requested()) {
        return {};
    }
    const auto attached = attached_channels(library);
    std::vector<FoundBox> boxes;
    for (const auto& channel : attached) {
        FoundBox box;
        box.adapter = "pcan";
        box.channel = channel.channel;
        box.device_name = channel.device_name;
        box.serial = channel.info.device_id != 0 ? std::to_string(channel.info.device_id) : "";
        // The channel matches itself, so the count is at least 1; two records sharing name and ID
        // each get 2.
        box.channel_count = static_cast<int>(std::count_if(
            attached.begin(), attached.end(),
            [&](const AttachedChannel& other) { return same_device(channel, other); }));
        box.use = use_of(channel.info.channel_condition);
        if (on_found) {
            on_found(box);
        }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

}  // namespace talo::pcan
