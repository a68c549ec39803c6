#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "bridge/shutdown_monitor.hpp"

namespace talo {

class CanfdBridgeGui;

// The window's answer to the end of the Windows session (logoff, shutdown, restart): the
// session-end handler with its actions bound to the window.
// - WM_QUERYENDSESSION: CanfdBridgeGui::end_session without a wait stops a running bridge; while
//   its teardown runs, SESSION_END_BLOCK_REASON is shown for the window's native handle
//   (ShutdownBlockReasonCreate).
// - WM_ENDSESSION, ending: CanfdBridgeGui::end_session waits for the worker's "stopped", at most
//   the limit (SESSION_END_WAIT), and ends the window; then the reason is taken back and the
//   session may end.
// - WM_ENDSESSION, going on: the reason is taken back; the window stays.
// The messages reach it through SessionEndFilter (session_end_filter.hpp); the tests call it.
class WindowSessionEnd {
public:
    // Stand-ins for the system's block list (tests); empty members take the real thing for the
    // window's native handle.
    struct BlockHooks {
        std::function<bool(const std::string& reason)> block;
        std::function<void()> unblock;
    };

    explicit WindowSessionEnd(CanfdBridgeGui& window,
                              std::chrono::milliseconds limit = SESSION_END_WAIT,
                              BlockHooks hooks = {});

    // WM_QUERYENDSESSION; the answer (true: the session may end).
    bool query_end_session() { return handler_.query_end_session(); }
    // WM_ENDSESSION; returns once the session may end.
    void end_session(bool ending) { handler_.end_session(ending); }
    bool blocking() const { return handler_.blocking(); }

private:
    SessionEndHandler handler_;
};

}  // namespace talo
