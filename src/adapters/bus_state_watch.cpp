/*
 * Paces reads of a controller's state and reports a bus-off only once it has persisted: read_due
 * moves its timestamp only when it grants a read, while bus_off_lasted keeps the first sighting's
 * time until a clean read or restart clears it.
 */
#include "adapters/bus_state_watch.hpp"

namespace talo {

void BusStateWatch::restart(Clock::time_point now) {
    last_read_ = now;
    bus_off_since_.reset();
}

bool BusStateWatch::read_due(Clock::time_point now) {
    if (now - last_read_ < kInterval) {
        return false;
    }
    last_read_ = now;
    return true;
}

bool BusStateWatch::bus_off_lasted(bool bus_off, Clock::time_point now) {
    if (!bus_off) {
        bus_off_since_.reset();
        return false;
    }
    if (!bus_off_since_) {
        bus_off_since_ = now;
        return false;
    }
    return now - *bus_off_since_ >= kInterval;
}

}  // namespace talo
