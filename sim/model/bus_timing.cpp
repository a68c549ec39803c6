/*
 * Works out, from the times it is given, which queued frame holds the bus and until when. queue()
 * adds to a side, next_start() picks the winner, and ended_by() puts that frame on the bus and
 * takes it off at its end. The frame on the bus stays at the head of its queue until then, so it
 * still uses up room.
 */
#include "bus_timing.hpp"

#include <algorithm>
#include <utility>

namespace talo::sim {

BusTiming::BusTiming(std::size_t host_capacity, std::size_t module_capacity)
    : host_capacity_(host_capacity), module_capacity_(module_capacity) {}

bool BusTiming::queue(BusSide side, std::uint32_t id, Clock::duration hold,
                      Clock::time_point ready_at) {
    if (room(side) == 0) {
        return false;
    }
    queue_of(side).push_back(Waiting{.id = id, .hold = hold, .ready_at = ready_at});
    return true;
}

std::size_t BusTiming::waiting(BusSide side) const {
    return queue_of(side).size();
}

std::size_t BusTiming::room(BusSide side) const {
    const auto capacity = side == BusSide::host ? host_capacity_ : module_capacity_;
    // The min keeps the unsigned subtraction from wrapping below zero.
    return capacity - std::min(capacity, waiting(side));
}

std::optional<BusTurn> BusTiming::ended_by(Clock::time_point now) {
    if (!on_bus_) {
        const auto start = next_start();
        if (!start || start->second > now) {
            return std::nullopt;
        }
        auto& head = queue_of(start->first).front();
        // From here the choice is fixed: a lower identifier queued later waits for the next
        // boundary.
        on_bus_ = OnBus{.side = start->first, .end = start->second + head.hold};
    }
    if (on_bus_->end > now) {
        return std::nullopt;
    }
    const BusTurn turn{.side = on_bus_->side, .end = on_bus_->end};
    queue_of(turn.side).pop_front();
    // The bus is free from the frame's end, not from `now`, so a late call loses no time: with
    // frames of 100 and 80 µs both ready at 0, a call at 200 µs gives the end at 100, and the next
    // call the one at 180.
    free_at_ = turn.end;
    on_bus_.reset();
    return turn;
}

std::optional<Clock::time_point> BusTiming::next_end() const {
    if (on_bus_) {
        return on_bus_->end;
    }
    const auto start = next_start();
    if (!start) {
        return std::nullopt;
    }
    // Only a forecast while nothing is on the bus, as a frame queued before the start may still
    // win.
    return start->second + queue_of(start->first).front().hold;
}

void BusTiming::clear() {
    host_.clear();
    module_.clear();
    on_bus_.reset();
}

// A frame starts once the bus is free and the frame may go; of the two heads that may go then,
// the lower identifier wins (the module's on a tie).
std::optional<std::pair<BusSide, Clock::time_point>> BusTiming::next_start() const {
    std::optional<Clock::time_point> first_ready;
    for (const auto* queue : {&host_, &module_}) {
        if (!queue->empty() && (!first_ready || queue->front().ready_at < *first_ready)) {
            first_ready = queue->front().ready_at;
        }
    }
    if (!first_ready) {
        return std::nullopt;
    }
    // With the bus free at 100, a host frame 0x200 ready at 90 and a module frame 0x100 ready at
    // 95, both compete at 100 and the module wins. With the bus free at 80, the host's starts at
    // 90 unopposed.
    const auto start = std::max(free_at_, *first_ready);
    const auto ready = [&](const std::deque<Waiting>& queue) {
        return !queue.empty() && queue.front().ready_at <= start;
    };
    if (ready(module_) && !(ready(host_) && host_.front().id < module_.front().id)) {
        return std::pair{BusSide::module, start};
    }
    return std::pair{BusSide::host, start};
}

}  // namespace talo::sim
