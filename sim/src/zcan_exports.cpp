// The ZCAN functions both vendors' libraries export.
#include "export.hpp"

#include <cstdint>

#include "virtual_box.hpp"
#include "zcan_records.hpp"

using talo::sim::VirtualBox;
using talo::sim::ZCAN_CHANNEL_ERR_INFO;
using talo::sim::ZCAN_CHANNEL_INIT_CONFIG;
using talo::sim::ZCAN_DEVICE_INFO;
using talo::sim::ZCAN_RECEIVE_FD_DATA;
using talo::sim::ZCAN_TRANSMIT_FD_DATA;

// The functions here share one shape: called() holds the calling thread for the cost of a call,
// without the lock, and then the member of the box takes the lock and does the work. The pointer
// returned is the device handle that the device functions and ZCAN_InitCAN take.
TALO_SIM_EXPORT void* TALO_SIM_CALL ZCAN_OpenDevice(std::uint32_t device_type,
                                                    std::uint32_t device_index,
                                                    std::uint32_t reserved) {
    return VirtualBox::called().open_device(device_type, device_index, reserved);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_CloseDevice(void* device) {
    return VirtualBox::called().close_device(device);
}

// `info` goes to the box as it came; the caller provides room for one whole 80-byte record.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_GetDeviceInf(void* device,
                                                              ZCAN_DEVICE_INFO* info) {
    return VirtualBox::called().get_device_info(device, info);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_IsDeviceOnLine(void* device) {
    return VirtualBox::called().is_device_online(device);
}

// The result is a channel handle, not a status. The functions below take it alone, without the
// device or channel number.
TALO_SIM_EXPORT void* TALO_SIM_CALL ZCAN_InitCAN(void* device, std::uint32_t channel,
                                                 const ZCAN_CHANNEL_INIT_CONFIG* config) {
    return VirtualBox::called().init_can(device, channel, config);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_StartCAN(void* channel) {
    return VirtualBox::called().start_can(channel);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_ResetCAN(void* channel) {
    return VirtualBox::called().reset_can(channel);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_ClearBuffer(void* channel) {
    return VirtualBox::called().clear_buffer(channel);
}

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_ReadChannelErrInfo(void* channel,
                                                                    ZCAN_CHANNEL_ERR_INFO* info) {
    return VirtualBox::called().read_channel_error(channel, info);
}

// `count` is a number of records, not bytes: the records lie 76 bytes apart, so three take 228
// bytes.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_TransmitFD(void* channel,
                                                            const ZCAN_TRANSMIT_FD_DATA* records,
                                                            std::uint32_t count) {
    return VirtualBox::called().transmit(channel, records, count);
}

// `capacity` also counts records, here of 80 bytes each. The call may wait inside the box, and the
// control functions wake it when they change something.
TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL ZCAN_ReceiveFD(void* channel,
                                                           ZCAN_RECEIVE_FD_DATA* records,
                                                           std::uint32_t capacity,
                                                           std::int32_t wait_ms) {
    return VirtualBox::called().receive(channel, records, capacity, wait_ms);
}
