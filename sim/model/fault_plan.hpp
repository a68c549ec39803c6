#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "servo_module.hpp"
#include "settings.hpp"

// The faults of a real bench that the box plays out over time: a box that loses its cable, for
// good or for a while; a channel that goes bus-off; a module that is not powered yet, or that is
// switched off and on. The environment's plan is taken at the first open since load or reset; a
// control call wins over it until reset. This keeps the times and decides; the vendor layer asks
// it under its own lock with the time now.
namespace talo::sim {

// A while in which a device is off line, from `from` on, and until `until` when it comes back.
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

class FaultPlan {
public:
    using ChannelKey = std::pair<std::uint32_t, std::uint32_t>;  // device index, channel

    // ---- opens

    // Whether an open of device `index` at `now` finds it away: pulled by a control call, or
    // inside the environment's outage that an earlier open started.
    bool away_at_open(std::uint32_t index, Clock::time_point now) const;
    // Notes a successful open of `index`; the first one since load or reset takes `plan`, and
    // the first one of each index starts its cable's time.
    void opened(std::uint32_t index, const BenchPlan& plan, Clock::time_point now);
    // The plan taken at the first open; the defaults before it.
    const BenchPlan& plan() const { return plan_; }
    // Whether a device was opened since load or reset.
    bool started_once() const { return first_open_.has_value(); }

    // ---- cables, by device index

    // Pulls the cable now; it comes back by itself at `back_at` when one is given.
    void unplug(std::uint32_t index, Clock::time_point now,
                std::optional<Clock::time_point> back_at);
    // Puts the cable back for good.
    void replug(std::uint32_t index);
    bool plugged(std::uint32_t index, Clock::time_point now) const;
    // When a device that is unplugged at `now` comes back by itself; nothing when it does not.
    std::optional<Clock::time_point> back_at(std::uint32_t index, Clock::time_point now) const;
    // When the last outage of `index` that has begun by `now` began; nothing before one.
    std::optional<Clock::time_point> last_pull(std::uint32_t index, Clock::time_point now) const;

    // ---- the environment's bus-off, by channel

    // Notes a start; the first one of the channel starts its time.
    void started(ChannelKey key, Clock::time_point now);
    // True once, when the channel's time has run out by `now`; the caller asks for a started
    // channel, so one that was not started then goes bus-off when it is next started.
    bool take_bus_off(ChannelKey key, Clock::time_point now);
    // A control call set the channel's state: the environment's bus-off of it is spent.
    void spend_bus_off(ChannelKey key);

    // ---- module power

    // A control call: modules answer from `at` on, whatever the environment says.
    void set_module_ready_at(Clock::time_point at) { module_ready_at_ = at; }
    // A control call: the modules go through `cut`, instead of the environment's power cycle.
    void cut_power(const PowerCut& cut) { called_cut_ = cut; }
    // True once for each power cut, at the first look at or after its start: the modules then
    // lose what they held.
    bool take_power_loss(Clock::time_point now);
    // When modules that are without power at `now` get it back; nothing while they have it.
    std::optional<Clock::time_point> power_back_at(Clock::time_point now) const;

private:
    struct Cable {
        std::optional<Clock::time_point> pulled;   // absent: never pulled by a control call
        std::optional<Clock::time_point> back_at;  // absent: until replugged or reset
        bool plugged = true;

        bool in(Clock::time_point now) const { return plugged || (back_at && now >= *back_at); }
    };
    struct BusOffTimer {
        Clock::time_point first_start;
        bool spent = false;
    };

    // The environment's outage of `index`: from its first open, once.
    std::optional<Outage> outage(std::uint32_t index) const;
    std::optional<Clock::time_point> module_ready_at() const;
    std::optional<PowerCut> cut() const { return called_cut_ ? called_cut_ : environment_cut_; }

    BenchPlan plan_;
    std::optional<Clock::time_point> first_open_;             // of any device
    std::map<std::uint32_t, Clock::time_point> first_opens_;  // by device index
    std::map<std::uint32_t, Cable> cables_;                   // set by control calls
    std::map<ChannelKey, BusOffTimer> bus_off_timers_;
    std::optional<Clock::time_point> module_ready_at_;  // set by a control call
    std::optional<PowerCut> called_cut_;                // set by a control call
    std::optional<PowerCut> environment_cut_;           // from the first open
    std::optional<Clock::time_point> lost_at_;          // the start of the cut last taken
};

}  // namespace talo::sim
