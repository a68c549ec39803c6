#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "pcan_records.hpp"
#include "receive_signal.hpp"
#include "settings.hpp"

namespace talo::sim::pcan {

inline constexpr std::size_t kQueueLimit = 32768;

// A message on its way to the host, and when it arrived (µs since the Unix epoch).
struct Arrival {
    TPCANMsgFD message{};
    std::uint64_t timestamp_us = 0;
};

// The channel's controller as CAN_GetStatus shows it, in the order of its error counters.
enum class ControllerState { active, warning, passive, bus_off };

// One initialised channel: its receive queue and the wake-up that shows it to the host, its
// message filter and echo setting, the environment read when it was initialised, and what the
// bench's faults did to it. All of it ends with the channel's initialisation.
class PcanChannel {
public:
    explicit PcanChannel(const BoxSettings& environment);

    const BoxSettings& environment() const { return environment_; }

    // A message arrives from the bus: it passes the filter, is queued (while fewer than
    // kQueueLimit wait) and announced.
    void arrive(const Arrival& arrival);
    // The oldest waiting message, taken out of the queue.
    std::optional<Arrival> take();
    std::size_t waiting() const { return queue_.size(); }
    // CAN_Reset: the queue is emptied and the controller is error active again.
    void reset();

    // CAN_GetValue and CAN_SetValue of PCAN_RECEIVE_EVENT.
    Status receive_event(void* buffer, std::uint32_t length) const;
    Status set_receive_event(const void* buffer, std::uint32_t length);

    bool echo() const { return echo_; }
    void set_echo(bool on) { echo_ = on; }

    // PCAN_MESSAGE_FILTER: open, closed or custom.
    std::uint32_t filter() const { return filter_; }
    // Opens or closes the filter; its ranges are forgotten.
    void set_filter_open(bool open);
    // The first range makes an open or closed filter custom with that range; later ones widen it.
    void add_range(std::uint32_t from, std::uint32_t to, bool extended);

    // Its device was pulled: the channel is unusable until it is uninitialised, and its receive
    // event is signalled and stays so, as though messages waited, so that a host waiting on it
    // wakes up and learns of the loss from its next call.
    void lose();
    bool lost() const { return lost_; }
    void set_state(ControllerState state) { state_ = state; }
    bool bus_off() const { return state_ == ControllerState::bus_off; }
    // A frame nobody acknowledged: the controller's retries take its transmit error counter to
    // 128, where it stays error passive (a bus-off stays).
    void unacknowledged();
    // What CAN_GetStatus answers for the controller: OK, BUSHEAVY (the warning bit), BUSPASSIVE
    // or BUSOFF.
    Status status() const;

private:
    struct Range {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        bool extended = false;
    };

    bool accepts(const TPCANMsgFD& message) const;
    void announce(bool arrived);

    BoxSettings environment_;
    std::unique_ptr<ReceiveSignal> signal_;
    std::deque<Arrival> queue_;
    bool echo_ = false;
    std::uint32_t filter_ = kFilterOpen;
    std::vector<Range> ranges_;
    bool lost_ = false;
    ControllerState state_ = ControllerState::active;
};

}  // namespace talo::sim::pcan
