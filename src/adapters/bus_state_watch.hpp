#pragma once

// The reading of a controller's state that the adapters share: at most once a second, and a
// bus-off that counts only once it has lasted a second.

#include <chrono>
#include <optional>

namespace talo {

class BusStateWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Between two reads, and between the two reads that must both see a bus-off.
    static constexpr std::chrono::seconds kInterval{1};

    // Starts anew at an open: the first read is due a second after `now`, no bus-off seen.
    void restart(Clock::time_point now);

    // True when a second has passed since the last read (or the restart); `now` then counts as
    // the latest read.
    bool read_due(Clock::time_point now);

    // One read that saw the controller bus-off or not. True when it saw a bus-off and so did an
    // earlier read at least a second before it, with no read between them that did not; a read
    // without bus-off forgets the earlier sighting. A read that failed is not counted at all.
    bool bus_off_lasted(bool bus_off, Clock::time_point now);

private:
    Clock::time_point last_read_{};
    std::optional<Clock::time_point> bus_off_since_;
};

}  // namespace talo
