#pragma once

#include <chrono>
#include <cstdint>

#include "bridge/bridge_config.hpp"

namespace talo::detail {

// How long the module may send nothing, once its telemetry has flowed, before the run says so.
inline constexpr std::chrono::seconds MODULE_QUIET_AFTER{3};

// Notices a module that has gone quiet: no frame on the module's identifier for
// MODULE_QUIET_AFTER after telemetry flowed in the run, most likely one that was powered off and
// on (its debug channel is then back on USB). It looks once a second at the frame count, so the
// busy path counts frames and nothing more; one line when the module goes quiet, one when its
// frames come again.
class ModuleWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit ModuleWatch(Clock::time_point started) : frames_seen_at_(started) {}

    // One look: `frames` received on the module's identifier so far; a bus that is bus-off
    // explains the silence, so nothing is said then.
    void look(const UdpBridgeConfig& config, std::uint64_t frames, bool bus_off,
              Clock::time_point now);
    // After a gap (the box away): the silence is counted from `now`.
    void restart(std::uint64_t frames, Clock::time_point now);

private:
    std::uint64_t frames_ = 0;          // at the latest look
    Clock::time_point frames_seen_at_;  // the look that saw new frames, or the restart
    bool flowed_ = false;               // frames came in this run
    bool quiet_ = false;                // the quiet line was logged, the frames have not come back
};

}  // namespace talo::detail
