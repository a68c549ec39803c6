#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bridge/shutdown_monitor.hpp"
#include "platform/session_end.hpp"

class QCoreApplication;

namespace talo {

class CanfdBridgeGui;

// The window's answer to the end of the Windows session (logoff, shutdown, restart): the
// session-end handler of the platform layer with its actions bound to the window.
// - WM_QUERYENDSESSION: CanfdBridgeGui::end_session without a wait stops a running bridge; while
//   its teardown runs, SESSION_END_BLOCK_REASON is shown for the window's native handle
//   (ShutdownBlockReasonCreate).
// - WM_ENDSESSION, ending: CanfdBridgeGui::end_session waits for the worker's "stopped", at most
//   the limit (SESSION_END_WAIT), and ends the window; then the reason is taken back and the
//   session may end.
// - WM_ENDSESSION, going on: the reason is taken back; the window stays.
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
    ~WindowSessionEnd();
    WindowSessionEnd(const WindowSessionEnd&) = delete;
    WindowSessionEnd& operator=(const WindowSessionEnd&) = delete;

    // WM_QUERYENDSESSION and WM_ENDSESSION, as the native filter hands them on; the tests drive
    // them directly.
    bool query_end_session() { return handler_.query_end_session(); }
    void end_session(bool ending) { handler_.end_session(ending); }
    bool blocking() const { return handler_.blocking(); }

    // On Windows, hands the two messages that reach the application's windows to this object
    // (a native event filter, removed again with this object). Does nothing elsewhere.
    void install(QCoreApplication& application);

private:
    platform::SessionEndHandler handler_;
    struct NativeFilter;
    std::unique_ptr<NativeFilter> filter_;
};

}  // namespace talo
