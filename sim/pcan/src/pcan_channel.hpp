#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "bench.hpp"
#include "pcan_records.hpp"
#include "receive_signal.hpp"

namespace talo::sim::pcan {

inline constexpr std::size_t kQueueLimit = 32768;

// A message on its way to the host, and when it arrived (µs since the Unix epoch).
struct Arrival {
    TPCANMsgFD message{};
    std::uint64_t timestamp_us = 0;
};

// A message the host wrote, on which channel and when.
struct Written {
    Handle channel = 0;
    TPCANMsgFD message{};
    std::uint64_t timestamp_us = 0;
};

// One initialised channel: its receive queue and the wake-up that shows it to the host, its
// message filter and echo setting, its bus, the environment read when it was initialised, and
// what the bench's faults did to it. All of it ends with the channel's initialisation.
class PcanChannel {
public:
    PcanChannel(const BoxSettings& environment, ChannelBus bus, Clock::time_point initialised_at);

    const BoxSettings& environment() const { return environment_; }
    Clock::time_point initialised_at() const { return initialised_at_; }
    ChannelBus& bus() { return bus_; }
    const ChannelBus& bus() const { return bus_; }
    // The messages written and not yet off the bus, in their order.
    std::deque<Written>& in_flight() { return in_flight_; }

    // A message arrives from the bus: it passes the filter, is queued (while fewer than
    // kQueueLimit wait) and announced.
    void arrive(const Arrival& arrival);
    // The oldest waiting message, taken out of the queue.
    std::optional<Arrival> take();
    std::size_t waiting() const { return queue_.size(); }
    // CAN_Reset: the queue is emptied and the controller is error active again; what was on its
    // way to the bus is dropped.
    void reset(Clock::time_point now, BusListener& listener);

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
    // A state set by a control function; counters are not PCAN-Basic's to show.
    void set_state(BusState state);
    bool bus_off() const { return bus_.controller().bus_off(); }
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
    ChannelBus bus_;
    Clock::time_point initialised_at_;
    std::deque<Written> in_flight_;
    std::unique_ptr<ReceiveSignal> signal_;
    std::deque<Arrival> queue_;
    bool echo_ = false;
    std::uint32_t filter_ = kFilterOpen;
    std::vector<Range> ranges_;
    bool lost_ = false;
};

}  // namespace talo::sim::pcan
