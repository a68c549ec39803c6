#pragma once

#include <functional>
#include <memory>
#include <string>

namespace talo::platform {

// The end of the user's session (logoff, shutdown, restart). Windows announces it to every
// top-level window: WM_QUERYENDSESSION (may the session end?), then WM_ENDSESSION (it ends now,
// or it goes on after all). Once a program has returned from WM_ENDSESSION with "ends now", the
// system may end it at any moment.

// Shows `reason` for `window`, a top-level window (HWND) of the calling thread, in the system's
// list of programs that keep the session from ending (ShutdownBlockReasonCreate). False where
// the platform has no such list or refuses.
bool block_session_end(void* window, const std::string& reason);
// Takes it back (ShutdownBlockReasonDestroy).
void unblock_session_end(void* window);

// The messages, as the hidden window below hands them on, on its own thread; `window` is its
// native handle. An empty function (any left out) leaves its message alone.
struct SessionEndMessages {
    // WM_QUERYENDSESSION; returns the answer (true: the session may end).
    std::function<bool(void* window)> query = {};
    // WM_ENDSESSION; `ending` is its wParam. The session waits until this returns.
    std::function<void(void* window, bool ending)> end = {};
    // WM_CLOSE: someone asks the program to end, as "taskkill" without /F does (it posts
    // WM_CLOSE to each top-level window of the process). The window stays either way.
    std::function<void(void* window)> close = {};
};

// For a program without a window of its own (the console program): a hidden top-level window on
// a thread of its own that receives the three messages. Nothing but its destructor takes it
// away, WM_CLOSE included. The destructor closes the window and joins its thread, so `end` must
// have returned by then.
class SessionEndWindow {
public:
    // nullptr where the platform sends no such messages (POSIX) or the window cannot be made
    // (no desktop; under wine, a wine server started without a display).
    static std::unique_ptr<SessionEndWindow> open(const SessionEndMessages& messages);
    virtual ~SessionEndWindow();
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

protected:
    SessionEndWindow() = default;
};

}  // namespace talo::platform
