#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace talo::detail {

// Turns termination requests from outside into a stop request for one bridge run, for as long
// as the object lives (enter on construction, leave on destruction):
// - SIGTERM sets `requested`, and Ctrl+C (SIGINT) sets `interrupted`, when the run is on the
//   program's main thread; the previous dispositions come back on leaving;
// - on Windows, a console close, logoff or shutdown event sets `requested` and holds the event
//   back until the scope is left, at most 4 s.
// At most one monitor is active at a time; the handlers reach it through a process-wide slot.
class ShutdownMonitor {
public:
    // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT.
    static constexpr std::array<std::uint32_t, 3> WINDOWS_CLOSE_EVENTS{2, 5, 6};
    static constexpr std::chrono::milliseconds CLOSE_EVENT_WAIT{4000};

    ShutdownMonitor();
    ~ShutdownMonitor();
    ShutdownMonitor(const ShutdownMonitor&) = delete;
    ShutdownMonitor& operator=(const ShutdownMonitor&) = delete;

    bool requested() const;
    bool interrupted() const;
    bool sigterm_hook_installed() const;
    bool console_handler_installed() const;

    // The console control handler: for events 2, 5 and 6 it requests the stop, waits until the
    // active monitor's scope is left (at most 4 s) and returns true; other events go on to the
    // next handler (false). Runs on a thread of the system's.
    static bool handle_console_event(std::uint32_t event);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace talo::detail
