#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/session_end.hpp"

namespace talo {

class EventFlag;

// Shown by Windows, while the session waits for the bridge, in its list of programs that keep
// the session from ending.
inline constexpr std::string_view SESSION_END_BLOCK_REASON = "正在将模块切回 USB 调试通道";
// How long the end of a session, or the end of the window program, waits for a run's teardown:
// the 4 s a console close is held back, and a margin.
inline constexpr std::chrono::milliseconds SESSION_END_WAIT{5000};

// What a program does when the user's session ends (see platform/session_end.hpp).
struct SessionEndActions {
    // Asks the running bridge to stop and returns at once; true while a teardown is under way
    // (a run was active), false when nothing runs.
    std::function<bool()> request_stop;
    // Waits until that teardown has ended, at most `limit`; true when it has.
    std::function<bool(std::chrono::milliseconds limit)> wait_stopped;
    // Shows `reason` in the system's list of programs that keep the session from ending; false
    // when it cannot. Empty: nothing is shown.
    std::function<bool(const std::string& reason)> block;
    // Takes the reason back. Empty: nothing to take back.
    std::function<void()> unblock;
};

// The answer to the end of a session, the same for the window and for the console program:
// - WM_QUERYENDSESSION: the stop is requested; while a teardown runs the reason is shown; the
//   answer is yes, the session may end.
// - WM_ENDSESSION, ending: the stop is requested (if the query did not come), then the handler
//   waits until the teardown has ended, at most `limit`, and takes the reason back. The program
//   may be ended as soon as this returns, so the module is back on USB by then.
// - WM_ENDSESSION, going on: the reason is taken back. A stop that was requested stands.
// Every step may come more than once (one message per top-level window); repeats are harmless.
// Not thread-safe: the messages come on the thread that owns the window.
class SessionEndHandler {
public:
    SessionEndHandler(SessionEndActions actions, std::string reason,
                      std::chrono::milliseconds limit);

    // WM_QUERYENDSESSION; returns the answer (true: the session may end).
    bool query_end_session();
    // WM_ENDSESSION; `ending` is its wParam. Returns once the program may be ended.
    void end_session(bool ending);
    // True while the reason is shown.
    bool blocking() const { return blocking_; }

private:
    void request_stop();
    void unblock();

    SessionEndActions actions_;
    std::string reason_;
    std::chrono::milliseconds limit_;
    bool blocking_ = false;
};

namespace detail {

// Turns termination requests from outside into a stop request for one bridge run, for as long
// as the object lives (enter on construction, leave on destruction):
// - SIGTERM sets `requested`, and Ctrl+C (SIGINT) sets `interrupted`, when the run is on the
//   program's main thread; the previous dispositions come back on leaving;
// - on Windows, a console close, logoff or shutdown event sets `requested` and holds the event
//   back until the scope is left, at most 4 s;
// - the end of the Windows session, and a WM_CLOSE to the console program's hidden window (a
//   "taskkill" without /F), through SessionEndStop, set `requested` of the active monitor and of
//   every monitor entered while the SessionEndStop lives.
// At most one monitor is active at a time. The handlers reach it through process-wide state in
// static storage: a handler that runs late, after its monitor was left, writes only to memory
// that lives as long as the process, and its request counts for the monitor it was meant for,
// never for a later one.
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
    std::uint64_t epoch_;  // this monitor's number, from 1
    std::shared_ptr<State> state_;
};

// The console program's answer to the end of the Windows session, for as long as it lives: a
// hidden top-level window on a thread of its own (platform::SessionEndWindow) whose
// WM_QUERYENDSESSION requests the stop of the active monitor and of every monitor entered
// later, and whose WM_ENDSESSION keeps the session (showing SESSION_END_BLOCK_REASON) until this
// object is destroyed, at most SESSION_END_WAIT. Its WM_CLOSE, which "taskkill" without /F
// sends, requests the same stop and returns at once: the run ends as after a console close (the
// module switched back to USB, exit 0), and the window stays until this object goes. Create it
// before the program's run and destroy it as soon as the run has returned. At most one lives at
// a time.
class SessionEndStop {
public:
    SessionEndStop();
    // The run is over: a waiting WM_ENDSESSION returns, the window closes, the request is
    // forgotten.
    ~SessionEndStop();
    SessionEndStop(const SessionEndStop&) = delete;
    SessionEndStop& operator=(const SessionEndStop&) = delete;

    // True when the window stands (Windows with a desktop).
    bool watching() const { return window_ != nullptr; }
    // What the window does on the two messages, for platforms without it (the tests): the stop
    // request and the wait; block and unblock are left empty.
    SessionEndActions actions() const;
    // What the window does on WM_CLOSE: the stop request, for the active run and every run
    // entered while this object lives. Returns at once.
    void handle_close() const;

private:
    std::shared_ptr<EventFlag> run_over_;
    std::atomic<void*> window_handle_{nullptr};  // the hidden window, once a message came
    std::unique_ptr<SessionEndHandler> handler_;
    std::unique_ptr<platform::SessionEndWindow> window_;
};

}  // namespace detail
}  // namespace talo
