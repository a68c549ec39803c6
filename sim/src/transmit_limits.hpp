#pragma once

#include <cstdint>
#include <deque>
#include <optional>

// The plan of talo_sim_limit_transmit: steps of ZCAN_TransmitFD calls, each accepting at most so
// many frames, taken in order; after the last step calls work normally.
namespace talo::sim {

class TransmitLimits {
public:
    // The next `calls` calls (0: every later one) accept at most `max_frames` frames each.
    void add(std::uint32_t max_frames, std::uint32_t calls);
    // The most frames this call accepts; nothing when no step is left. Uses up one call.
    std::optional<std::uint32_t> take();
    void clear() { steps_.clear(); }

private:
    struct Step {
        std::uint32_t max_frames = 0;
        std::optional<std::uint32_t> calls;  // absent: for good
    };

    std::deque<Step> steps_;
};

}  // namespace talo::sim
