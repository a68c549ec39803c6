#pragma once

#include <atomic>
#include <chrono>

// What a vendor call costs its caller on a real USB box: TALO_SIM_CALL_US, read at the first
// vendor call since load or reset. The caller is held outside the box's lock, so that the module
// and other calls go on meanwhile.
namespace talo::sim {

class CallCost {
public:
    // Holds the calling thread for the cost: it sleeps most of it and spins the last stretch, so
    // that the hold is as long as asked and hardly longer.
    void hold();
    // The environment is read again at the next call.
    void reset() { micros_.store(kUnread); }
    // The cost in force; reads the environment when it has not yet been read.
    std::chrono::microseconds cost();

private:
    static constexpr long long kUnread = -1;

    std::atomic<long long> micros_{kUnread};
};

// Holds the calling thread for `cost`: a sleep for all but the last ~100 µs, then a spin.
void hold_for(std::chrono::microseconds cost);

}  // namespace talo::sim
