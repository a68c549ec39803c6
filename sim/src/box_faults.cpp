#include "box_faults.hpp"

#include <chrono>

namespace talo::sim {

namespace {

std::chrono::milliseconds ms(unsigned value) {
    return std::chrono::milliseconds(value);
}

}  // namespace

void BoxFaults::unplug(std::uint32_t index, std::optional<Clock::time_point> back_at) {
    cables_[index] = Cable{.plugged = false, .back_at = back_at};
}

void BoxFaults::replug(std::uint32_t index) {
    // The entry is overwritten, not erased: with no entry, an outage from the settings would apply
    // again.
    cables_[index] = Cable{};
}

std::optional<Outage> BoxFaults::outage_for_open(std::uint32_t index, const BoxSettings& settings,
                                                 Clock::time_point now) const {
    if (!settings.unplug_after_ms) {
        return std::nullopt;
    }
    if (!settings.away_ms) {
        return Outage{.from = now + ms(*settings.unplug_after_ms), .until = std::nullopt};
    }
    // A limited outage is anchored to the box's first open, so reopening cannot shift it: with 100
    // and 200 ms, a box first opened at 0 is away from 100 to 300, even when asked at 250.
    const auto first = first_opens_.find(index);
    const auto from =
        (first == first_opens_.end() ? now : first->second) + ms(*settings.unplug_after_ms);
    return Outage{.from = from, .until = from + ms(*settings.away_ms)};
}

bool BoxFaults::away_at_open(std::uint32_t index, const std::optional<Outage>& outage,
                             Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return !cable->second.in(now);
    }
    // An outage that ends keeps the box from later opens while it lasts; the open that starts it
    // succeeds, as does every open under an outage that never ends (each open starts it anew).
    return outage && outage->until && first_opens_.contains(index) && outage->covers(now);
}

void BoxFaults::opened(std::uint32_t index, const BoxSettings& settings, Clock::time_point now) {
    first_opens_.emplace(index, now);
    if (!first_open_) {
        first_open_ = now;
        if (settings.power_cycle_after_ms) {
            const auto from = now + ms(*settings.power_cycle_after_ms);
            environment_cut_ = PowerCut{.from = from, .until = from + ms(kPowerCycleOffMs)};
        }
    }
}

bool BoxFaults::plugged(std::uint32_t index, const std::optional<Outage>& outage,
                        Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return cable->second.in(now);
    }
    return !(outage && outage->covers(now));
}

// Empty both for a box that is present and for one away without a known end; plugged() tells them
// apart.
std::optional<Clock::time_point> BoxFaults::back_at(std::uint32_t index,
                                                    const std::optional<Outage>& outage,
                                                    Clock::time_point now) const {
    if (const auto cable = cables_.find(index); cable != cables_.end()) {
        return cable->second.in(now) ? std::nullopt : cable->second.back_at;
    }
    return outage && outage->covers(now) ? outage->until : std::nullopt;
}

void BoxFaults::started(ChannelKey key, Clock::time_point now) {
    // A restart keeps the old timer and its spent mark, so the bus-off is not armed again.
    bus_off_timers_.emplace(key, BusOffTimer{.first_start = now});
}

// Asking consumes the fault: with 100 ms, it is false at 99, true for the first call from 100 on,
// then false.
bool BoxFaults::take_bus_off(ChannelKey key, const BoxSettings& settings, Clock::time_point now) {
    const auto timer = bus_off_timers_.find(key);
    if (!settings.bus_off_after_ms || timer == bus_off_timers_.end() || timer->second.spent ||
        now < timer->second.first_start + ms(*settings.bus_off_after_ms)) {
        return false;
    }
    timer->second.spent = true;
    return true;
}

std::optional<Clock::time_point> BoxFaults::module_ready_at(const BoxSettings& settings) const {
    if (module_ready_at_) {
        return module_ready_at_;
    }
    // Counts from the first open of any box, and is empty until then.
    if (settings.module_ready_after_ms && first_open_) {
        return *first_open_ + ms(*settings.module_ready_after_ms);
    }
    return std::nullopt;
}

bool BoxFaults::take_power_loss(Clock::time_point now) {
    const auto cut = called_cut_ ? called_cut_ : environment_cut_;
    if (!cut || now < cut->from || lost_at_ == cut->from) {
        return false;
    }
    lost_at_ = cut->from;
    return true;
}

std::optional<Clock::time_point> BoxFaults::power_back_at(const BoxSettings& settings,
                                                          Clock::time_point now) const {
    std::optional<Clock::time_point> back;
    if (const auto ready_at = module_ready_at(settings); ready_at && now < *ready_at) {
        back = ready_at;
    }
    const auto cut = called_cut_ ? called_cut_ : environment_cut_;
    if (cut && cut->covers(now) && !(back && *back >= cut->until)) {
        back = cut->until;
    }
    return back;
}

}  // namespace talo::sim
