/*
 * Keeps the limits in a queue whose front step serves each call and leaves once its count reaches
 * 0; a step without a count stays until clear().
 */
#include "transmit_limits.hpp"

namespace talo::sim {

void TransmitLimits::add(std::uint32_t max_frames, std::uint32_t calls) {
    steps_.push_back(
        Step{.max_frames = max_frames, .calls = calls == 0 ? std::nullopt : std::optional(calls)});
}

std::optional<std::uint32_t> TransmitLimits::take() {
    if (steps_.empty()) {
        return std::nullopt;
    }
    auto& step = steps_.front();
    const auto most = step.max_frames;
    if (step.calls && --*step.calls == 0) {
        steps_.pop_front();
    }
    return most;
}

}  // namespace talo::sim
