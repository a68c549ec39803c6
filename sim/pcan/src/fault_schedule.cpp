/*
 * Keeps the times at which faults are due and compares them with the time the caller passes in; it
 * runs no timer and reads no clock. Plans come from environment variables when a channel is
 * initialised, or from the control calls, which take precedence. pull_struck and bus_offs_struck
 * use up what is due and must be polled for a fault to take effect on the channels, while away and
 * module_ready only look.
 */
#include "fault_schedule.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace talo::sim::pcan {

namespace {

// An away time this long (0xFFFFFFFF ms) means: until reset.
constexpr std::uint32_t kForever = std::numeric_limits<std::uint32_t>::max();

// A whole decimal number of milliseconds, 0..4294967295, surrounding blanks allowed; absent
// when the variable is unset or cannot be read.
std::optional<std::uint32_t> milliseconds_in(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto digits = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Trailing text such as "5s" and numbers above 4294967295 count as unreadable, the same as an
    // unset variable.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

Clock::duration milliseconds(std::uint32_t count) {
    return std::chrono::milliseconds(count);
}

}  // namespace

// An environment pull that has not struck yet is dropped as well, but the next initialised channel
// plans it afresh. The two environment_ members are left out on purpose: they keep a fault that
// has struck from being planned again.
void FaultSchedule::reset() {
    started_ = false;
    pull_by_control_ = false;
    ready_by_control_ = false;
    pull_.reset();
    ready_at_.reset();
    initialized_.clear();
    bus_off_by_control_.clear();
    bus_off_due_.clear();
}

void FaultSchedule::initialized(Handle channel, Clock::time_point now) {
    if (!started_) {
        // Set even when no variable is found, so a variable set later is not noticed before a
        // reset.
        started_ = true;
        if (!pull_by_control_ && !environment_pulled_) {
            if (const auto after = milliseconds_in("TALO_SIM_UNPLUG_AFTER_MS")) {
                const auto at = now + milliseconds(*after);
                const auto away = milliseconds_in("TALO_SIM_AWAY_MS");
                // With 500 ms until the pull and 200 ms away, the device goes at now + 500 and is
                // back at now + 700. An unset, unreadable or kForever away time leaves it without
                // a return.
                pull_ =
                    Pull{.at = at,
                         .back = away && *away != kForever ? std::optional(at + milliseconds(*away))
                                                           : std::nullopt,
                         .planned_by_environment = true};
            }
        }
        if (!ready_by_control_) {
            if (const auto after = milliseconds_in("TALO_SIM_MODULE_READY_AFTER_MS")) {
                ready_at_ = now + milliseconds(*after);
            }
        }
    }
    // The insert comes first so that the channel counts as seen even if a later test fails;
    // initialising it again plans nothing new.
    if (initialized_.insert(channel).second && !bus_off_by_control_.contains(channel) &&
        !environment_bus_offs_.contains(channel)) {
        if (const auto after = milliseconds_in("TALO_SIM_BUS_OFF_AFTER_MS")) {
            bus_off_due_[channel] = now + milliseconds(*after);
        }
    }
}

void FaultSchedule::unplug(Clock::time_point now, std::optional<Clock::duration> away) {
    pull_by_control_ = true;
    // Due at once, so the next pull_struck with this time or a later one reports it. It is not
    // marked as the environment's, so the environment's own pull can still strike after a reset.
    pull_ = Pull{.at = now, .back = away ? std::optional(now + *away) : std::nullopt};
}

void FaultSchedule::module_ready_at(Clock::time_point when) {
    ready_by_control_ = true;
    ready_at_ = when;
}

void FaultSchedule::bus_off_set(Handle channel) {
    // Remembered as well as erased below: the channel may not have been initialised yet, and its
    // first initialisation would otherwise plan a bus-off.
    bus_off_by_control_.insert(channel);
    bus_off_due_.erase(channel);
}

bool FaultSchedule::pull_struck(Clock::time_point now) {
    if (!pull_ || pull_->struck || now < pull_->at) {
        return false;
    }
    // The pull is marked, not removed, because away still needs its times.
    pull_->struck = true;
    environment_pulled_ = environment_pulled_ || pull_->planned_by_environment;
    return true;
}

std::vector<Handle> FaultSchedule::bus_offs_struck(Clock::time_point now) {
    std::vector<Handle> struck;
    for (auto due = bus_off_due_.begin(); due != bus_off_due_.end();) {
        if (due->second > now) {
            ++due;
            continue;
        }
        struck.push_back(due->first);
        environment_bus_offs_.insert(due->first);
        // erase returns the next entry, which is why only the branch for entries not yet due
        // advances the iterator.
        due = bus_off_due_.erase(due);
    }
    return struck;
}

bool FaultSchedule::away(Clock::time_point now) const {
    // The return time itself is no longer away: a pull from 500 to 700 covers 699 but not 700.
    return pull_ && pull_->at <= now && (!pull_->back || now < *pull_->back);
}

bool FaultSchedule::module_ready(Clock::time_point now) const {
    // Without a plan the module is ready from the start.
    return !ready_at_ || *ready_at_ <= now;
}

}  // namespace talo::sim::pcan
