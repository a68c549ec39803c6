#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "pcan_records.hpp"
#include "servo_module.hpp"

namespace talo::sim::pcan {

// When the faults of a real bench strike: the device pulled off USB and plugged back, a channel
// going bus-off, a module that is powered up late. The control functions and the environment
// plan them; the library asks with the time now and applies to its channels what has struck.
//
// The environment is read at the first CAN_InitializeFD since load or reset (the bus-off
// variable at each channel's first): TALO_SIM_UNPLUG_AFTER_MS and TALO_SIM_AWAY_MS,
// TALO_SIM_MODULE_READY_AFTER_MS, TALO_SIM_BUS_OFF_AFTER_MS. A pull or a bus-off the environment
// planned strikes at most once in the life of the process (for the bus-off: once per channel);
// reset does not bring it back. A control function replaces the environment's plan for the same
// fault until reset.
class FaultSchedule {
public:
    // Back to a freshly loaded library, but what the environment did stays done.
    void reset();

    // A successful CAN_InitializeFD of `channel` at `now`.
    void initialized(Handle channel, Clock::time_point now);

    // The device is pulled at `now` and back `away` later (absent: not before reset).
    void unplug(Clock::time_point now, std::optional<Clock::duration> away);
    // The module answers nothing before `when`.
    void module_ready_at(Clock::time_point when);
    // A control function put the channel bus-off: the environment's plan for it is dropped.
    void bus_off_set(Handle channel);

    // True once, when the planned pull has struck by `now`: every channel initialised at that
    // point is lost for the rest of its initialisation.
    bool pull_struck(Clock::time_point now);
    // The channels whose planned bus-off has struck by `now`, each told once.
    std::vector<Handle> bus_offs_struck(Clock::time_point now);
    // While the device is away, no channel can be initialised.
    bool away(Clock::time_point now) const;
    bool module_ready(Clock::time_point now) const;

private:
    struct Pull {
        Clock::time_point at;
        std::optional<Clock::time_point> back;  // absent: away until reset
        bool planned_by_environment = false;
        bool struck = false;
    };

    bool started_ = false;  // a channel was initialised since load or reset
    bool pull_by_control_ = false;
    bool ready_by_control_ = false;
    std::optional<Pull> pull_;
    std::optional<Clock::time_point> ready_at_;
    std::set<Handle> initialized_;  // channels initialised since load or reset
    std::set<Handle> bus_off_by_control_;
    std::map<Handle, Clock::time_point> bus_off_due_;
    // What the environment has done in this process; reset leaves it.
    bool environment_pulled_ = false;
    std::set<Handle> environment_bus_offs_;
};

}  // namespace talo::sim::pcan
