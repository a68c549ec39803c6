#include "parameters.hpp"

#include <algorithm>
#include <cstring>

namespace talo::sim::pcan {

namespace {

constexpr std::string_view kApiVersionText = "4.6.0.0";

Status put_u32(void* buffer, std::uint32_t length, std::uint32_t value) {
    if (buffer == nullptr || length < sizeof value) {
        return kIllParamVal;
    }
    std::memcpy(buffer, &value, sizeof value);
    return kOk;
}

}  // namespace

bool is_channel_parameter(std::uint8_t parameter) {
    return parameter == kReceiveEvent || parameter == kAllowEchoFrames ||
           parameter == kMessageFilter;
}

Status get_library_value(std::uint8_t parameter, const std::vector<AttachedChannel>& attached,
                         const std::function<bool(Handle)>& initialised, void* buffer,
                         std::uint32_t length) {
    switch (parameter) {
        case kAttachedChannelsCount:
            return put_u32(buffer, length, static_cast<std::uint32_t>(attached.size()));
        case kAttachedChannels:
            return fill_attached(attached, initialised, buffer, length);
        case kApiVersion:
            if (buffer == nullptr || length == 0) {
                return kIllParamVal;
            }
            copy_text(static_cast<char*>(buffer), length, kApiVersionText);
            return kOk;
        default:
            return kIllParamType;
    }
}

Status get_channel_value(const PcanChannel& channel, std::uint8_t parameter, void* buffer,
                         std::uint32_t length) {
    switch (parameter) {
        case kReceiveEvent:
            return channel.receive_event(buffer, length);
        case kAllowEchoFrames:
            return put_u32(buffer, length, channel.echo() ? 1 : 0);
        default:
            return put_u32(buffer, length, channel.filter());
    }
}

Status set_channel_value(PcanChannel& channel, std::uint8_t parameter, const void* buffer,
                         std::uint32_t length) {
    if (parameter == kReceiveEvent) {
        return channel.set_receive_event(buffer, length);
    }
    std::uint32_t value = 0;
    if (buffer == nullptr || length < sizeof value) {
        return kIllParamVal;
    }
    std::memcpy(&value, buffer, sizeof value);
    if (value != 0 && value != 1) {
        return kIllParamVal;
    }
    if (parameter == kAllowEchoFrames) {
        channel.set_echo(value == 1);
    } else {
        channel.set_filter_open(value == 1);
    }
    return kOk;
}

void copy_text(char* buffer, std::size_t size, std::string_view text) {
    const auto length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace talo::sim::pcan
