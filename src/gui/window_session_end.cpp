/*
 * Turns the session-end handler's actions into calls on the window. Stopping and waiting both go
 * through end_session, while blocking and unblocking use the given hooks or else the platform
 * calls.
 */
#include "gui/window_session_end.hpp"

#include <optional>
#include <utility>

#include "gui/main_window.hpp"
#include "platform/session_end.hpp"

namespace talo {

namespace {

// Qt gives the native handle (an HWND on Windows) as an integer.
void* native_handle(const CanfdBridgeGui& window) {
    return reinterpret_cast<void*>(window.winId());  // NOLINT(performance-no-int-to-ptr)
}

// The actions hold the window by reference, so it has to outlive them.
SessionEndActions window_actions(CanfdBridgeGui& window, WindowSessionEnd::BlockHooks hooks) {
    SessionEndActions actions;
    // Inverted: end_session tells whether the run is over, while this reports that a teardown is
    // still going on.
    actions.request_stop = [&window] { return !window.end_session(std::nullopt); };
    actions.wait_stopped = [&window](std::chrono::milliseconds limit) {
        return window.end_session(limit);
    };
    actions.block = std::move(hooks.block);
    if (!actions.block) {
        // The handle is fetched at each call, not here, as winId may create the native window.
        actions.block = [&window](const std::string& reason) {
            return platform::block_session_end(native_handle(window), reason);
        };
    }
    actions.unblock = std::move(hooks.unblock);
    if (!actions.unblock) {
        actions.unblock = [&window] { platform::unblock_session_end(native_handle(window)); };
    }
    return actions;
}

}  // namespace

WindowSessionEnd::WindowSessionEnd(CanfdBridgeGui& window, std::chrono::milliseconds limit,
                                   BlockHooks hooks)
    : handler_(window_actions(window, std::move(hooks)), std::string(SESSION_END_BLOCK_REASON),
               limit) {}

}  // namespace talo
