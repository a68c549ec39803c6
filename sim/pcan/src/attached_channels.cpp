/*
 * Builds the list of channels that detection reports and writes it out as PCAN-Basic records. The
 * environment text is split into entries, each entry into fields, and every field is parsed
 * strictly, so a bad field fails its entry and a bad entry makes the whole list fall back to the
 * default. The parsing helpers pass views into the environment string along, and only the device
 * name is copied out. Writing the records is a separate step that takes whatever list it is given
 * and asks its caller, channel by channel, which ones are initialised.
 */
#include "attached_channels.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace talo::sim::pcan {

namespace {

constexpr std::string_view kUsbPrefix = "PCAN_USBBUS";
constexpr std::uint32_t kUsbChannels = 16;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A character other than blank or tab was found above, so the search from the end finds one
    // too and the length is at least 1.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The pieces of `text` between the separators, each trimmed.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // There is at least one piece, even for empty text, and a separator at the end adds an empty
    // one: "a;" gives "a" and "". The views point into `text`, which must outlive them.
    std::vector<std::string_view> result;
    for (;;) {
        const auto end = text.find(separator);
        result.push_back(trimmed(text.substr(0, end)));
        if (end == std::string_view::npos) {
            return result;
        }
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint32_t> number(std::string_view digits, int base) {
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be digits of the base: "12x" stops early, "-1" is not read for an
    // unsigned type, and 4294967296 is out of range for 32 bits. All of them give nothing.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// PCAN_USBBUS1..8 are 0x51..0x58, PCAN_USBBUS9..16 are 0x509..0x510; "0x41" is that handle.
std::optional<Handle> handle_of(std::string_view text) {
    if (text.starts_with(kUsbPrefix)) {
        const auto index = number(text.substr(kUsbPrefix.size()), 10);
        if (!index || *index < 1 || *index > kUsbChannels) {
            return std::nullopt;
        }
        // The index is added as a number, not as hex digits: 8 gives 0x58, 9 gives 0x509, 10 gives
        // 0x50A and 16 gives 0x510.
        return static_cast<Handle>(*index <= 8 ? 0x50 + *index : 0x500 + *index);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const auto handle = number(text.substr(2), 16);
        // A handle in hex need not be a USB one, but kNoneBus and values above 0xFFFF are refused.
        if (!handle || *handle == kNoneBus || *handle > 0xFFFF) {
            return std::nullopt;
        }
        return static_cast<Handle>(*handle);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> condition_of(std::string_view text) {
    if (text == "available") {
        return kChannelAvailable;
    }
    if (text == "occupied") {
        return kChannelOccupied;
    }
    if (text == "pcanview") {
        return kChannelPcanView;
    }
    if (text == "unavailable") {
        return kChannelUnavailable;
    }
    return std::nullopt;
}

// One entry "channel,device name,device ID[,condition]"; its controller number is left 0.
std::optional<AttachedChannel> entry_of(std::string_view text) {
    // Commas always split, so a device name cannot contain one; nor can it contain ";", which ends
    // the entry.
    const auto fields = pieces(text, ',');
    if (fields.size() != 3 && fields.size() != 4) {
        return std::nullopt;
    }
    const auto channel = handle_of(fields[0]);
    const auto device_id = number(fields[2], 10);
    const auto condition = fields.size() == 4 ? condition_of(fields[3]) : kChannelAvailable;
    // These test whether a value was read, not whether it is nonzero: device ID 0 and the
    // condition "unavailable" are accepted.
    if (!channel || fields[1].empty() || !device_id || !condition) {
        return std::nullopt;
    }
    return AttachedChannel{.channel = *channel,
                           .device_id = *device_id,
                           .condition = *condition,
                           .device_name = std::string(fields[1])};
}

}  // namespace

std::vector<AttachedChannel> default_attached() {
    return {
        {.channel = 0x51, .controller = 0, .device_id = 1, .device_name = kDefaultDeviceName},
        {.channel = 0x52, .controller = 1, .device_id = 1, .device_name = kDefaultDeviceName},
    };
}

std::vector<AttachedChannel> attached_from_environment() {
    const char* value = std::getenv(kAttachedVariable);
    // An unset variable is treated like an empty or blank one, since a string_view must not be
    // built from a null pointer.
    const auto text = trimmed(value != nullptr ? value : "");
    if (text.empty()) {
        return default_attached();
    }
    if (text == "none") {
        return {};
    }
    std::vector<AttachedChannel> channels;
    for (const auto entry : pieces(text, ';')) {
        auto channel = entry_of(entry);
        // One unreadable entry also discards the good ones before it, so a trailing ";" (an empty
        // last entry) gives the default list.
        if (!channel) {
            return default_attached();
        }
        // Counted before the entry is added, so the first of a device gets 0. Three entries with
        // the same name and ID get 0, 1 and 2; one with another ID starts at 0 again.
        channel->controller = static_cast<std::uint8_t>(
            std::count_if(channels.begin(), channels.end(), [&](const AttachedChannel& before) {
                return before.device_name == channel->device_name &&
                       before.device_id == channel->device_id;
            }));
        channels.push_back(std::move(*channel));
    }
    return channels;
}

Status fill_attached(const std::vector<AttachedChannel>& channels,
                     const std::function<bool(Handle)>& initialised, void* buffer,
                     std::uint32_t length) {
    const std::size_t size = channels.size() * sizeof(TPCANChannelInformation);
    // Checked before anything is written, so a short buffer is left untouched. A null buffer is
    // refused even when the list is empty.
    if (buffer == nullptr || length < size) {
        return kIllParamVal;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (const auto& attached : channels) {
        TPCANChannelInformation info{};
        info.channel_handle = attached.channel;
        info.device_type = kDeviceTypeUsb;
        info.controller_number = attached.controller;
        info.device_features = kFeatureFd;
        // One byte is held back: the record was zeroed above, so a longer name is cut and still
        // ends in a NUL.
        const auto name = std::min(attached.device_name.size(), sizeof info.device_name - 1);
        std::memcpy(info.device_name, attached.device_name.data(), name);
        info.device_id = attached.device_id;
        // Being initialised overrides the configured condition, whichever it is.
        info.channel_condition =
            initialised(attached.channel) ? kChannelOccupied : attached.condition;
        // Copied as bytes because the caller's buffer comes untyped and may not be aligned for the
        // record.
        std::memcpy(out, &info, sizeof info);
        out += sizeof info;
    }
    return kOk;
}

}  // namespace talo::sim::pcan
