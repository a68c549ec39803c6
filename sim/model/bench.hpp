#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "bus_log.hpp"
#include "call_cost.hpp"
#include "channel_bus.hpp"
#include "fault_plan.hpp"
#include "result_rules.hpp"
#include "servo_module.hpp"
#include "settings.hpp"

// The bench both vendor layers share: the module on every channel's bus, the faults planned by
// the environment and the control functions, the result rules, the settings the control
// functions made, the bus log and the cost of a call. A vendor layer keeps its own devices,
// channels and records, and asks this under its own lock with the time now.
namespace talo::sim {

// A channel of the bench: device index and channel index.
using ChannelKey = std::pair<std::uint32_t, std::uint32_t>;

class Bench {
public:
    // ---- opens

    // Whether an open of device `index` at `now` finds it away.
    bool away_at_open(std::uint32_t index, Clock::time_point now) const;
    // A successful open of device `index`; the first one since load or reset reads the bench's
    // plan from the environment and opens the bus log it names.
    void opened(std::uint32_t index, Clock::time_point now);
    // A new channel's bus, with or without a speed as the plan says.
    ChannelBus new_bus() const;
    // What the control functions made of the settings an open read.
    BoxSettings settings(const BoxSettings& environment) const {
        return overrides_.applied_to(environment);
    }

    // ---- modules

    ServoModule& module(ChannelKey key) { return modules_[key]; }
    bool module_on_canfd(ChannelKey key, Clock::time_point now);
    // Whether the modules have power at `now`; a power cut that has begun first takes what they
    // held.
    bool module_ready(Clock::time_point now);
    // How things stand around the bus of `key` at `now`.
    BusSurroundings surroundings(ChannelKey key, const BoxSettings& settings, bool plugged,
                                 Clock::time_point now);

    // ---- what the control functions set and the vendor layers use

    FaultPlan& faults() { return faults_; }
    const FaultPlan& faults() const { return faults_; }
    ResultRules& rules() { return rules_; }
    SettingOverrides& overrides() { return overrides_; }
    BusLog& log() { return log_; }
    CallCost& call_cost() { return call_cost_; }

    // Back to a freshly loaded library: modules on USB, nothing planned or set, the bus log
    // closed, the environment read again.
    void reset();

private:
    // Every module starts anew, on USB, once for each power cut that has begun by `now`.
    void settle_power(Clock::time_point now);

    FaultPlan faults_;
    ResultRules rules_;
    SettingOverrides overrides_;
    std::map<ChannelKey, ServoModule> modules_;
    BusLog log_;
    CallCost call_cost_;
};

}  // namespace talo::sim
