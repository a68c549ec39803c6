#include "ticker.hpp"

#include <algorithm>
#include <utility>

namespace talo::sim::pcan {

namespace {

// Waits are capped: a wake-up that some thread libraries lose (winpthreads under wine does) then
// costs at most this long, never a hang.
constexpr auto kLongestSleep = std::chrono::milliseconds(20);

}  // namespace

void Ticker::start(std::mutex& mutex, Tick tick) {
    if (!thread_.joinable()) {
        thread_ = std::jthread(
            [this, &mutex, tick = std::move(tick), run = ++run_] { this->run(mutex, tick, run); });
    }
}

void Ticker::poke() {
    ++generation_;
    changed_.notify_all();
}

std::jthread Ticker::stop() {
    ++run_;
    poke();
    return std::move(thread_);
}

void Ticker::run(std::mutex& mutex, const Tick& tick, std::uint64_t run) {
    std::unique_lock lock(mutex);
    while (run_ == run) {
        const auto now = Clock::now();
        const auto wake = std::min(tick(now), now + kLongestSleep);
        const auto seen = generation_;
        changed_.wait_until(lock, wake, [&] { return generation_ != seen || run_ != run; });
    }
}

}  // namespace talo::sim::pcan
