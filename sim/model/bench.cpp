/*
 * Ties the fault plan, the modules and the bus log together for the vendor layers. Power cuts are
 * not applied by a timer: queries about the modules first settle what has begun by the time they
 * are given, and then answer.
 */
#include "bench.hpp"

namespace talo::sim {

bool Bench::away_at_open(std::uint32_t index, Clock::time_point now) const {
    return faults_.away_at_open(index, now);
}

void Bench::opened(std::uint32_t index, Clock::time_point now) {
    // Read before faults_.opened() records this open; later opens hand the current plan back, so
    // changes made to it since are kept.
    const bool first = !faults_.started_once();
    faults_.opened(index, first ? plan_from_environment() : faults_.plan(), now);
    if (first) {
        log_.use(faults_.plan().bus_log_path);
    }
}

ChannelBus Bench::new_bus() const {
    return ChannelBus(faults_.plan().bus_timing, faults_.plan().tx_queue_frames);
}

bool Bench::module_on_canfd(ChannelKey key, Clock::time_point now) {
    settle_power(now);
    // Looked up with find, so that asking about an unused channel answers false and creates no
    // module.
    const auto found = modules_.find(key);
    return found != modules_.end() && found->second.on_canfd();
}

bool Bench::module_ready(Clock::time_point now) {
    settle_power(now);
    return !faults_.power_back_at(now);
}

BusSurroundings Bench::surroundings(ChannelKey key, const BoxSettings& settings, bool plugged,
                                    Clock::time_point now) {
    // The pointer stays good although module_ready() may restart the modules afterwards:
    // settle_power() assigns over them in place, and map elements do not move.
    return BusSurroundings{.module = &module(key),
                           .settings = settings,
                           .plugged = plugged,
                           .module_ready = module_ready(now),
                           .log = log_.is_open() ? &log_ : nullptr};
}

void Bench::reset() {
    faults_ = FaultPlan{};
    rules_.clear();
    overrides_ = {};
    modules_.clear();
    log_.close();
    call_cost_.reset();
}

void Bench::settle_power(Clock::time_point now) {
    if (faults_.take_power_loss(now)) {
        for (auto& [key, module] : modules_) {
            module = ServoModule{};  // as on power-up: on USB, nothing half received
        }
    }
}

}  // namespace talo::sim
