#include "platform/timer_resolution.hpp"

namespace talo::platform {

// poll and the other waits of POSIX systems sleep on high-resolution timers: nothing to ask for.
bool opt_out_of_timer_throttling() {
    return false;
}

}  // namespace talo::platform
