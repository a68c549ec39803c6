/*
 * Delays a vendor call by a cost that is read from the environment once and then kept in an atomic
 * until reset.
 */
#include "call_cost.hpp"

#include <thread>

#include "servo_module.hpp"
#include "settings.hpp"

namespace talo::sim {

namespace {

constexpr auto kSpin = std::chrono::microseconds(100);

}  // namespace

void CallCost::hold() {
    if (const auto held = cost(); held.count() > 0) {
        hold_for(held);
    }
}

std::chrono::microseconds CallCost::cost() {
    auto micros = micros_.load();
    if (micros == kUnread) {
        micros = call_us_from_environment();
        micros_.store(micros);
    }
    return std::chrono::microseconds(micros);
}

void hold_for(std::chrono::microseconds cost) {
    const auto until = Clock::now() + cost;
    // A sleep may wake late, so it aims 100 µs short of the deadline: a cost of 250 µs sleeps to
    // about 150, and one of 60 µs only spins.
    if (cost > kSpin) {
        std::this_thread::sleep_until(until - kSpin);
    }
    while (Clock::now() < until) {
        std::this_thread::yield();
    }
}

}  // namespace talo::sim
