#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "attached_channels.hpp"
#include "pcan_channel.hpp"
#include "pcan_records.hpp"

// The parameters of CAN_GetValue and CAN_SetValue that the library knows: the library's own
// (detection, the API version) and a channel's (its receive event, echo setting and filter).
namespace talo::sim::pcan {

// Whether `parameter` is one of a channel's; CAN_GetValue and CAN_SetValue answer the others
// without one.
bool is_channel_parameter(std::uint8_t parameter);
// CAN_GetValue of a library parameter: detection, where a channel `initialised` says is reported
// occupied, and the API version; PCAN_ERROR_ILLPARAMTYPE for a parameter the library does not
// know.
Status get_library_value(std::uint8_t parameter, const std::vector<AttachedChannel>& attached,
                         const std::function<bool(Handle)>& initialised, void* buffer,
                         std::uint32_t length);
// CAN_GetValue and CAN_SetValue of a channel parameter.
Status get_channel_value(const PcanChannel& channel, std::uint8_t parameter, void* buffer,
                         std::uint32_t length);
Status set_channel_value(PcanChannel& channel, std::uint8_t parameter, const void* buffer,
                         std::uint32_t length);

// Copies `text` and a NUL into `buffer`, at most `size` bytes in all.
void copy_text(char* buffer, std::size_t size, std::string_view text);

}  // namespace talo::sim::pcan
