#include "gui/channel_items.hpp"

#include <algorithm>
#include <string>

#include "frontend/settings.hpp"

namespace talo {

namespace {

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A scan's line for the box less the family word it begins with: "PCAN_USBBUS3 PCAN-USB FD …".
QString attached_channel_text(const FoundBox& box) {
    const std::string line = found_box_line(box);
    const std::string_view family = "PCAN ";
    return q(line.starts_with(family) ? line.substr(family.size()) : line);
}

}  // namespace

std::vector<ChannelItem> zcan_channel_items(int channels) {
    std::vector<ChannelItem> items;
    items.reserve(static_cast<std::size_t>(std::max(channels, 0)));
    for (int index = 0; index < channels; ++index) {
        items.push_back({QStringLiteral("通道 %1").arg(index), index});
    }
    return items;
}

std::vector<ChannelItem> pcan_channel_items(const std::vector<FoundBox>& attached) {
    std::vector<ChannelItem> items;
    auto listed = [&items](std::int64_t index) {
        return std::any_of(items.begin(), items.end(),
                           [index](const ChannelItem& item) { return item.index == index; });
    };
    for (const FoundBox& box : attached) {
        if (const auto index = pcan_channel_index(box.channel); index && !listed(*index)) {
            items.push_back({attached_channel_text(box), *index});
        }
    }
    for (std::int64_t index = 0; index < PCAN_USB_CHANNELS; ++index) {
        if (!listed(index)) {
            items.push_back({q(detail::channel_name("pcan", index)), index});
        }
    }
    return items;
}

std::optional<std::int64_t> pcan_channel_index(std::string_view name) {
    for (std::int64_t index = 0; index < PCAN_USB_CHANNELS; ++index) {
        if (detail::channel_name("pcan", index) == name) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace talo
