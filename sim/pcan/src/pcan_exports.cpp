// The PCAN-Basic functions, under their bare names.
#include <cstdint>

#include "export.hpp"
#include "pcan_records.hpp"
#include "virtual_pcan.hpp"

using talo::sim::pcan::Handle;
using talo::sim::pcan::Status;
using talo::sim::pcan::TPCANMsgFD;
using talo::sim::pcan::VirtualPcan;

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_InitializeFD(Handle channel, char* bitrate) {
    return VirtualPcan::called().initialize_fd(channel, bitrate);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_Uninitialize(Handle channel) {
    return VirtualPcan::called().uninitialize(channel);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_Reset(Handle channel) {
    return VirtualPcan::called().reset_channel(channel);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_GetStatus(Handle channel) {
    return VirtualPcan::called().get_status(channel);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_ReadFD(Handle channel, TPCANMsgFD* message,
                                                std::uint64_t* timestamp_us) {
    return VirtualPcan::called().read_fd(channel, message, timestamp_us);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_WriteFD(Handle channel, TPCANMsgFD* message) {
    return VirtualPcan::called().write_fd(channel, message);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_FilterMessages(Handle channel, std::uint32_t from_id,
                                                        std::uint32_t to_id, std::uint8_t mode) {
    return VirtualPcan::called().filter_messages(channel, from_id, to_id, mode);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_GetValue(Handle channel, std::uint8_t parameter,
                                                  void* buffer, std::uint32_t length) {
    return VirtualPcan::called().get_value(channel, parameter, buffer, length);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_SetValue(Handle channel, std::uint8_t parameter,
                                                  void* buffer, std::uint32_t length) {
    return VirtualPcan::called().set_value(channel, parameter, buffer, length);
}

TALO_SIM_EXPORT Status TALO_SIM_CALL CAN_GetErrorText(Status status, std::uint16_t language,
                                                      char* buffer) {
    return VirtualPcan::called().get_error_text(status, language, buffer);
}
