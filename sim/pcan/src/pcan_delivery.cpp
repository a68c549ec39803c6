#include "pcan_delivery.hpp"

#include <algorithm>
#include <chrono>

#include "transport/payload_lengths.hpp"

namespace talo::sim::pcan {

HostFrame host_frame(const TPCANMsgFD& message) {
    const bool fd = (message.MSGTYPE & kTypeFd) != 0;
    const bool remote = (message.MSGTYPE & kTypeRtr) != 0;
    const bool extended = (message.MSGTYPE & kTypeExtended) != 0;
    const auto length = remote ? 0 : fd ? dlc_to_length(message.DLC) : message.DLC;
    HostFrame frame{.id = message.ID,
                    .to_module = !extended && !remote,
                    .fd = fd,
                    .brs = fd && (message.MSGTYPE & kTypeBrs) != 0,
                    .length = static_cast<std::uint8_t>(length)};
    std::copy_n(message.DATA, length, frame.data.begin());
    return frame;
}

void Delivery::host_frame_done(HostFate fate, Clock::time_point at) {
    auto written = channel_.in_flight().front();
    channel_.in_flight().pop_front();
    if (fate == HostFate::dropped) {
        return;
    }
    written.timestamp_us = epoch_micros(at);
    if (written_.size() < kQueueLimit) {
        written_.push_back(written);
    }
    if (fate == HostFate::sent && channel_.echo()) {
        Arrival echo{.message = written.message, .timestamp_us = written.timestamp_us};
        echo.message.MSGTYPE |= kTypeEcho;
        channel_.arrive(echo);
    }
}

void Delivery::module_frame(const ModuleFrame& frame) {
    Arrival arrival{};
    arrival.message.ID = kModuleToHostId;
    arrival.message.MSGTYPE = kTypeFd | kTypeBrs;
    arrival.message.DLC = length_to_dlc(frame.data.size());
    std::copy(frame.data.begin(), frame.data.end(), arrival.message.DATA);
    arrival.timestamp_us = epoch_micros(frame.time);
    channel_.arrive(arrival);
}

std::uint64_t epoch_micros(Clock::time_point time) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    static const auto steady_origin = Clock::now();
    static const auto epoch_origin =
        duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(
        (epoch_origin + duration_cast<microseconds>(time - steady_origin)).count());
}

}  // namespace talo::sim::pcan
