#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "servo_module.hpp"

// When frames hold one channel's bus. Two queues wait for it, the box's transmit queue with the
// host's frames and the module's own; one frame at a time holds the bus for its bit time, and at
// each frame boundary the waiting frame with the lower identifier wins, as in CAN arbitration.
// Every answer depends on the time given, never on a clock.
namespace talo::sim {

enum class BusSide { host, module };

// A frame that has left the bus: whose, and when it ended.
struct BusTurn {
    BusSide side = BusSide::host;
    Clock::time_point end;
};

class BusTiming {
public:
    // The most frames each queue holds, the one on the bus included.
    BusTiming(std::size_t host_capacity, std::size_t module_capacity);

    // Queues a frame that may go from `ready_at` on and holds the bus for `hold`; false (and
    // nothing queued) when that side's queue is full. Frames of one side leave in their order.
    bool queue(BusSide side, std::uint32_t id, Clock::duration hold, Clock::time_point ready_at);
    // Frames of `side` waiting or on the bus.
    std::size_t waiting(BusSide side) const;
    std::size_t room(BusSide side) const;
    // The next frame that has ended by `now`, taken off the bus; nothing when none has. The
    // caller queues what that frame's end brings before it asks again, so that it takes part in
    // the arbitration at that boundary.
    std::optional<BusTurn> ended_by(Clock::time_point now);
    // When the frame on the bus, or the one that goes next, ends; nothing while none waits.
    std::optional<Clock::time_point> next_end() const;
    // Forgets every frame; the bus is free.
    void clear();

private:
    struct Waiting {
        std::uint32_t id = 0;
        Clock::duration hold{};
        Clock::time_point ready_at;
    };
    struct OnBus {
        BusSide side = BusSide::host;
        Clock::time_point end;
    };

    std::deque<Waiting>& queue_of(BusSide side) { return side == BusSide::host ? host_ : module_; }
    const std::deque<Waiting>& queue_of(BusSide side) const {
        return side == BusSide::host ? host_ : module_;
    }
    // The frame that wins the bus once it is free at `free_at`, and when it starts.
    std::optional<std::pair<BusSide, Clock::time_point>> next_start() const;

    std::size_t host_capacity_;
    std::size_t module_capacity_;
    std::deque<Waiting> host_;
    std::deque<Waiting> module_;
    std::optional<OnBus> on_bus_;  // the head of its side's queue
    Clock::time_point free_at_{};
};

}  // namespace talo::sim
