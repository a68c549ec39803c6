/*
 * Maps channel names to handles and back, and reads the library's attached-channel records. One
 * numbering, usb_name and usb_handle over 1 to kUsbChannels, serves both directions, so a name
 * listed here is one channel_handle accepts. attached_channels does the querying and filtering,
 * and detect_channels only reshapes its result.
 */
#include "adapters/pcan_channels.hpp"

#include <string>
#include <utility>

#include "transport/hex_text.hpp"

namespace talo::pcan {

namespace {

constexpr int kUsbChannels = 16;

// PCAN_USBBUS1..8 are 0x51..0x58, PCAN_USBBUS9..16 are 0x509..0x510.
constexpr Handle usb_handle(int index) {
    // The index must be 1 to 16. It is added as a number, not as hex digits: 10 gives 0x50A and 16
    // gives 0x510.
    return static_cast<Handle>(index <= 8 ? 0x50 + index : 0x500 + index);
}

std::string usb_name(int index) {
    return "PCAN_USBBUS" + std::to_string(index);
}

std::optional<std::string> name_of_handle(Handle handle) {
    for (int index = 1; index <= kUsbChannels; ++index) {
        if (usb_handle(index) == handle) {
            return usb_name(index);
        }
    }
    return std::nullopt;
}

// At most this many records are asked for; a larger count is taken as a failure.
constexpr std::uint32_t kMaxAttached = 256;

std::string device_name(const TPCANChannelInformation& info) {
    std::string name;
    // The loop is bounded by the array as well as the NUL, so a name that fills the whole field is
    // read no further than its end.
    for (const char c : info.device_name) {
        if (c == '\0') {
            break;
        }
        // Where char is signed, a byte such as 0xE4 is negative and would pass the comparison
        // without the cast.
        if (static_cast<unsigned char>(c) < 0x80) {
            name += c;
        }
    }
    return name;
}

// Every field of the record, written out.
std::string describe(const AttachedChannel& attached) {
    const auto& info = attached.info;
    return "channel=" + attached.channel + ", channel_handle=0x" + hex_upper(info.channel_handle) +
           ", device_name=" + attached.device_name +
           ", device_type=" + std::to_string(info.device_type) +
           ", controller_number=" + std::to_string(info.controller_number) +
           ", device_features=0x" + hex_upper(info.device_features) +
           ", device_id=" + std::to_string(info.device_id) +
           ", channel_condition=" + std::to_string(info.channel_condition);
}

}  // namespace

std::vector<AttachedChannel> attached_channels(const Library& library) {
    std::uint32_t count = 0;
    // Both queries go to PCAN_NONEBUS, so no channel has to be open. The count is bounded before
    // it sizes the buffer: 256 is accepted, 257 gives an empty list.
    if (library.fn.CAN_GetValue(PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS_COUNT, &count, sizeof count) !=
            PCAN_ERROR_OK ||
        count == 0 || count > kMaxAttached) {
        return {};
    }
    // The records start zeroed, so one the library leaves unfilled has handle 0, which matches no
    // name and is dropped below.
    std::vector<TPCANChannelInformation> records(count);
    if (library.fn.CAN_GetValue(
            PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS, records.data(),
            static_cast<std::uint32_t>(records.size() * sizeof(TPCANChannelInformation))) !=
        PCAN_ERROR_OK) {
        return {};
    }
    std::vector<AttachedChannel> channels;
    for (const auto& info : records) {
        // Handles outside the sixteen USB ones are skipped, so the result can be shorter than the
        // count reported.
        if (auto name = name_of_handle(info.channel_handle)) {
            channels.push_back(AttachedChannel{
                .channel = std::move(*name), .device_name = device_name(info), .info = info});
        }
    }
    return channels;
}

std::vector<ChannelInfo> detect_channels(const Library& library) {
    std::vector<ChannelInfo> channels;
    for (const auto& attached : attached_channels(library)) {
        const auto device_id = attached.info.device_id;
        channels.push_back(ChannelInfo{
            .adapter = "pcan",
            .channel = attached.channel,
            .description = describe(attached),
            .serial = device_id != 0 ? std::optional(std::to_string(device_id)) : std::nullopt,
        });
    }
    return channels;
}

std::vector<ChannelInfo> fixed_channels() {
    std::vector<ChannelInfo> channels;
    for (int index = 1; index <= kUsbChannels; ++index) {
        channels.push_back(ChannelInfo{
            .adapter = "pcan", .channel = usb_name(index), .description = "PCAN USB 通道"});
    }
    return channels;
}

// The match is exact: "pcan_usbbus1" and "PCAN_USBBUS01" both give no handle.
std::optional<std::uint16_t> channel_handle(std::string_view name) {
    for (int index = 1; index <= kUsbChannels; ++index) {
        if (name == usb_name(index)) {
            return usb_handle(index);
        }
    }
    return std::nullopt;
}

}  // namespace talo::pcan
