// ZCAN_ReadChannelStatus, kept apart from the other driver functions so that a box can be built
// without it, as a library that lacks the export.
#include "export.hpp"

#include <cstdint>

#include "virtual_box.hpp"
#include "zcan_records.hpp"

TALO_SIM_EXPORT std::uint32_t TALO_SIM_CALL
ZCAN_ReadChannelStatus(void* channel, talo::sim::ZCAN_CHANNEL_STATUS* status) {
    return talo::sim::VirtualBox::called().read_channel_status(channel, status);
}
