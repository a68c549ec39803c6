#pragma once

#include <cstdint>
#include <vector>

#include "channel_bus.hpp"
#include "pcan_channel.hpp"
#include "pcan_records.hpp"

// Between a channel's bus and PCAN-Basic's records: a written message as the bus sees it, and
// what the bus tells the channel made into messages.
namespace talo::sim::pcan {

// A message CAN_WriteFD took, as a frame on the bus: its payload as long as its DLC code says.
HostFrame host_frame(const TPCANMsgFD& message);

// What the bus tells the channel: the messages recorded as written in `written` (and echoed,
// when the host asked for echoes), and the module's frames in the channel's queue.
class Delivery final : public BusListener {
public:
    Delivery(PcanChannel& channel, std::vector<Written>& written)
        : channel_(channel), written_(written) {}

    void host_frame_done(HostFate fate, Clock::time_point at) override;
    void module_frame(const ModuleFrame& frame) override;

private:
    PcanChannel& channel_;
    std::vector<Written>& written_;
};

// Microseconds since the Unix epoch of a time of the steady clock.
std::uint64_t epoch_micros(Clock::time_point time);

}  // namespace talo::sim::pcan
