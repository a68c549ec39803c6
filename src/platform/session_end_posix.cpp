#include "platform/session_end.hpp"

namespace talo::platform {

// POSIX desktops end a session with SIGTERM (SIGHUP for a terminal), which the shutdown monitor
// handles; there is no block list and no message to a window.

bool block_session_end(void* /*window*/, const std::string& /*reason*/) {
    return false;
}

void unblock_session_end(void* /*window*/) {}

SessionEndWindow::~SessionEndWindow() = default;

std::unique_ptr<SessionEndWindow> SessionEndWindow::open(const SessionEndMessages& /*messages*/) {
    return nullptr;
}

}  // namespace talo::platform
