/*
 * Works out when faults strike by storing time points and comparing them with the `now` that the
 * caller passes; nothing here reads a clock. The planned outage of a device and the bus-off of a
 * channel count from what opened() and started() noted, so neither can strike before those calls.
 * An entry in cables_, made by unplug() or replug(), hides the planned outage of that device
 * altogether. The take_ methods change state so that an event is reported once, while the const
 * queries can be repeated freely.
 */
#include "fault_plan.hpp"

#include <chrono>

namespace talo::sim {

namespace {

std::chrono::milliseconds ms(unsigned value) {
    return std::chrono::milliseconds(value);
}

}  // namespace

bool FaultPlan::away_at_open(std::uint32_t index, Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return !cable->second.in(now);
    }
    // The open that starts the time succeeds, even when the outage begins at once.
    const auto planned = outage(index);
    return planned && planned->covers(now);
}

void FaultPlan::opened(std::uint32_t index, const BenchPlan& plan, Clock::time_point now) {
    if (!first_open_) {
        first_open_ = now;
        plan_ = plan;
        // With a delay of 2000 ms the cut runs from 2000 to 2500 ms after this first open. Opens
        // of other devices do not move it.
        if (plan_.power_cycle_after_ms) {
            const auto from = now + ms(*plan_.power_cycle_after_ms);
            environment_cut_ = PowerCut{.from = from, .until = from + ms(kPowerCycleOffMs)};
        }
    }
    // emplace leaves an existing entry alone, so reopening a device does not restart the time to
    // its outage.
    first_opens_.emplace(index, now);
}

void FaultPlan::unplug(std::uint32_t index, Clock::time_point now,
                       std::optional<Clock::time_point> back_at) {
    cables_[index] = Cable{.pulled = now, .back_at = back_at, .plugged = false};
}

void FaultPlan::replug(std::uint32_t index) {
    // For a device that was never unplugged this creates a plugged entry without a pull time,
    // which is enough to keep the planned outage from striking later.
    auto& cable = cables_[index];
    cable.plugged = true;
    cable.back_at.reset();  // the time it was pulled stays
}

bool FaultPlan::plugged(std::uint32_t index, Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return cable->second.in(now);
    }
    const auto planned = outage(index);
    return !(planned && planned->covers(now));
}

std::optional<Clock::time_point> FaultPlan::back_at(std::uint32_t index,
                                                    Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        // Once `now` reaches back_at, in() is true although the plugged flag is still false, so a
        // cable that came back by itself reports no return time.
        return cable->second.in(now) ? std::nullopt : cable->second.back_at;
    }
    const auto planned = outage(index);
    return planned && planned->covers(now) ? planned->until : std::nullopt;
}

std::optional<Clock::time_point> FaultPlan::last_pull(std::uint32_t index,
                                                      Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return cable->second.pulled;
    }
    const auto planned = outage(index);
    // Unlike covers(), this test ignores the end, so the start stays known after the device has
    // come back.
    return planned && now >= planned->from ? std::optional(planned->from) : std::nullopt;
}

std::optional<Outage> FaultPlan::outage(std::uint32_t index) const {
    const auto first = first_opens_.find(index);
    if (!plan_.unplug_after_ms || first == first_opens_.end()) {
        return std::nullopt;
    }
    const auto from = first->second + ms(*plan_.unplug_after_ms);
    // An away time of 0 is not forever: it gives an outage that ends as it begins and covers no
    // instant.
    if (!plan_.away_ms || *plan_.away_ms == kAwayForever) {
        return Outage{.from = from, .until = std::nullopt};
    }
    return Outage{.from = from, .until = from + ms(*plan_.away_ms)};
}

void FaultPlan::started(ChannelKey key, Clock::time_point now) {
    bus_off_timers_.emplace(key, BusOffTimer{.first_start = now});
}

bool FaultPlan::take_bus_off(ChannelKey key, Clock::time_point now) {
    const auto timer = bus_off_timers_.find(key);
    // With a delay of 300 ms and a first start at 1000 ms, calls before 1300 ms give false, the
    // next one gives true, and later ones find the timer spent.
    if (!plan_.bus_off_after_ms || timer == bus_off_timers_.end() || timer->second.spent ||
        now < timer->second.first_start + ms(*plan_.bus_off_after_ms)) {
        return false;
    }
    timer->second.spent = true;
    return true;
}

void FaultPlan::spend_bus_off(ChannelKey key) {
    // This may create the entry before the channel has started; the emplace in started() then
    // keeps it, and with it the spent mark.
    bus_off_timers_[key].spent = true;
}

std::optional<Clock::time_point> FaultPlan::module_ready_at() const {
    if (module_ready_at_) {
        return module_ready_at_;
    }
    if (plan_.module_ready_after_ms && first_open_) {
        return *first_open_ + ms(*plan_.module_ready_after_ms);
    }
    return std::nullopt;
}

bool FaultPlan::take_power_loss(Clock::time_point now) {
    const auto planned = cut();
    // A cut is recognised by its start, so a new cut with another start is reported again. Its end
    // is not checked: a cut that is over before anyone looks still counts as a loss.
    if (!planned || now < planned->from || lost_at_ == planned->from) {
        return false;
    }
    lost_at_ = planned->from;
    return true;
}

std::optional<Clock::time_point> FaultPlan::power_back_at(Clock::time_point now) const {
    std::optional<Clock::time_point> back;
    if (const auto ready_at = module_ready_at(); ready_at && now < *ready_at) {
        back = ready_at;
    }
    const auto planned = cut();
    // The later end wins when both causes hold. With modules ready at 3000 ms and a cut from 2800
    // to 3300 ms, a call at 2900 ms gives 3300 ms.
    if (planned && planned->covers(now) && !(back && *back >= planned->until)) {
        back = planned->until;
    }
    return back;
}

}  // namespace talo::sim
