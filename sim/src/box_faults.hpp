#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "servo_module.hpp"
#include "settings.hpp"

// The faults of a real bench that the box plays out over time: a box that loses its cable, for
// good or for a while; a channel that goes bus-off; a module that is not powered yet, or that is
// switched off and on. This keeps the times and decides; the box asks it under its own lock.
namespace talo::sim {

// When an open device is off line by the environment's unplug timer: from `from` on, and until
// `until` when it comes back.
struct Outage {
    Clock::time_point from;
    std::optional<Clock::time_point> until;

    bool covers(Clock::time_point now) const { return now >= from && !(until && now >= *until); }
};

// A while in which every module is without power, from `from` until `until`; after it the modules
// start again as on power-up, with their debug channel on USB.
struct PowerCut {
    Clock::time_point from;
    Clock::time_point until;

    bool covers(Clock::time_point now) const { return now >= from && now < until; }
};

class BoxFaults {
public:
    using ChannelKey = std::pair<std::uint32_t, std::uint32_t>;  // device index, channel index

    // ---- cables, by device index; a control call wins over the environment until reset

    // Pulls the cable now; it comes back by itself at `back_at` when one is given.
    void unplug(std::uint32_t index, std::optional<Clock::time_point> back_at);
    // Puts the cable back for good.
    void replug(std::uint32_t index);
    // The environment's unplug timer for an open of `index` at `now`: from the open each time, or
    // with an away time once only, from the first open of the index.
    std::optional<Outage> outage_for_open(std::uint32_t index, const BoxSettings& settings,
                                          Clock::time_point now) const;
    // Whether an open of `index` at `now` finds the box away: pulled by a control call, or inside
    // the environment's once-only outage that an earlier open started.
    bool away_at_open(std::uint32_t index, const std::optional<Outage>& outage,
                      Clock::time_point now) const;
    // Notes a successful open with the environment it read; the first one of an index, and of
    // the box, start their timers.
    void opened(std::uint32_t index, const BoxSettings& settings, Clock::time_point now);
    // Whether device `index`, opened with `outage`, is plugged in at `now`.
    bool plugged(std::uint32_t index, const std::optional<Outage>& outage,
                 Clock::time_point now) const;
    // When a device that is unplugged at `now` comes back by itself; nothing when it does not.
    std::optional<Clock::time_point> back_at(std::uint32_t index,
                                             const std::optional<Outage>& outage,
                                             Clock::time_point now) const;

    // ---- the environment's bus-off timer, by channel

    // Notes a start; the first one of the channel starts its timer.
    void started(ChannelKey key, Clock::time_point now);
    // True once, for a started channel whose timer has run out by `now`.
    bool take_bus_off(ChannelKey key, const BoxSettings& settings, Clock::time_point now);

    // ---- module power

    // A control call: modules answer from `at` on, whatever the environment says.
    void set_module_ready_at(Clock::time_point at) { module_ready_at_ = at; }
    // When the modules start answering; nothing when they always have.
    std::optional<Clock::time_point> module_ready_at(const BoxSettings& settings) const;
    // A control call: the modules go through `cut`, instead of the environment's power cycle.
    void cut_power(const PowerCut& cut) { called_cut_ = cut; }
    // True once for each power cut, at the first look at or after its start: the modules then
    // lose what they held.
    bool take_power_loss(Clock::time_point now);
    // When modules that are without power at `now` get it back; nothing while they have it.
    std::optional<Clock::time_point> power_back_at(const BoxSettings& settings,
                                                   Clock::time_point now) const;

private:
    struct Cable {
        bool plugged = true;
        std::optional<Clock::time_point> back_at;

        bool in(Clock::time_point now) const { return plugged || (back_at && now >= *back_at); }
    };
    struct BusOffTimer {
        Clock::time_point first_start;
        bool spent = false;
    };

    std::map<std::uint32_t, Cable> cables_;                   // set by control calls
    std::map<std::uint32_t, Clock::time_point> first_opens_;  // by device index
    std::optional<Clock::time_point> first_open_;             // of any device
    std::map<ChannelKey, BusOffTimer> bus_off_timers_;
    std::optional<Clock::time_point> module_ready_at_;  // set by a control call
    std::optional<PowerCut> called_cut_;                // set by a control call
    std::optional<PowerCut> environment_cut_;           // from the first open
    std::optional<Clock::time_point> lost_at_;          // the start of the cut last taken
};

}  // namespace talo::sim
