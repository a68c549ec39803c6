#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "servo_module.hpp"

// A thread of the library's own that plays the buses as time passes, as a device does: it runs
// a tick under the library's lock whenever the tick asks to be run again, or is woken.
namespace talo::sim::pcan {

class Ticker {
public:
    // What the thread runs, under the lock; it returns when to run it again.
    using Tick = std::function<Clock::time_point(Clock::time_point now)>;

    // Starts the thread unless it runs. The caller holds `mutex`, the lock every tick takes.
    void start(std::mutex& mutex, Tick tick);
    // Wakes the thread to tick at once; the caller holds the lock.
    void poke();
    // Stops the thread; the caller holds the lock and joins what it gets after letting go of it.
    std::jthread stop();

private:
    void run(std::mutex& mutex, const Tick& tick, std::uint64_t run);

    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::uint64_t run_ = 0;  // the run the thread belongs to; moved on to stop it
    std::jthread thread_;    // joins when it goes; stopped through run_ alone
};

}  // namespace talo::sim::pcan
