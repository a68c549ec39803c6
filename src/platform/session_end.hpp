#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace talo::platform {

// The end of the user's session (logoff, shutdown, restart). Windows announces it to every
// top-level window: WM_QUERYENDSESSION (may the session end?), then WM_ENDSESSION (it ends now,
// or it goes on after all). Once a program has answered WM_ENDSESSION with "ends now", the
// system may end the program at any moment.

// What a program does when the session ends.
struct SessionEndActions {
    // Asks the running bridge to stop and returns at once; true while a teardown is under way
    // (a run was active), false when nothing runs.
    std::function<bool()> request_stop;
    // Waits until that teardown has ended, at most `limit`; true when it has.
    std::function<bool(std::chrono::milliseconds limit)> wait_stopped;
    // Shows `reason` in the system's list of programs that keep the session from ending
    // (ShutdownBlockReasonCreate); false when it cannot. Empty: nothing is shown.
    std::function<bool(const std::string& reason)> block;
    // Takes the reason back (ShutdownBlockReasonDestroy). Empty: nothing to take back.
    std::function<void()> unblock;
};

// The answer to the two messages, the same for the window and for the console program:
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
    std::chrono::milliseconds limit() const { return limit_; }

private:
    void request_stop();
    void unblock();

    SessionEndActions actions_;
    std::string reason_;
    std::chrono::milliseconds limit_;
    bool blocking_ = false;
};

// Shows `reason` for `window`, a top-level window (HWND) of the calling thread, in the system's
// list of programs that keep the session from ending (ShutdownBlockReasonCreate). False where
// the platform has no such list or refuses.
bool block_session_end(void* window, const std::string& reason);
// Takes it back (ShutdownBlockReasonDestroy).
void unblock_session_end(void* window);

// For a program without a window of its own (the console program): a hidden top-level window on
// a thread of its own, whose two messages go to a SessionEndHandler built from `actions` (its
// `block` and `unblock` show the reason for this window). The destructor closes the window and
// joins its thread, so `wait_stopped` must have returned by then (it is bounded by `limit`).
class SessionEndWindow {
public:
    // nullptr where the platform sends no such messages (POSIX) or the window cannot be made
    // (no desktop; under wine, a wine server started without a display).
    static std::unique_ptr<SessionEndWindow> open(SessionEndActions actions, std::string reason,
                                                  std::chrono::milliseconds limit);
    virtual ~SessionEndWindow();
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

protected:
    SessionEndWindow() = default;
};

}  // namespace talo::platform
