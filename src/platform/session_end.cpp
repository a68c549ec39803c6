/*
 * Turns the system's question about ending the session, and its final word, into a stop of the
 * program. The question starts the stop and, if that action returns true, raises a block on the
 * session's end. The final word waits for the stop up to the limit, and then the block is lifted.
 */
#include "platform/session_end.hpp"

#include <utility>

namespace talo::platform {

SessionEndHandler::SessionEndHandler(SessionEndActions actions, std::string reason,
                                     std::chrono::milliseconds limit)
    : actions_(std::move(actions)), reason_(std::move(reason)), limit_(limit) {}

bool SessionEndHandler::query_end_session() {
    request_stop();
    return true;
}

void SessionEndHandler::end_session(bool ending) {
    if (ending) {
        // Asked again here, so that an end without a query before it still starts the stop.
        request_stop();
        if (actions_.wait_stopped) {
            actions_.wait_stopped(limit_);
        }
    }
    unblock();
}

void SessionEndHandler::request_stop() {
    const bool tearing_down = actions_.request_stop && actions_.request_stop();
    if (tearing_down && !blocking_ && actions_.block) {
        blocking_ = actions_.block(reason_);
    }
}

void SessionEndHandler::unblock() {
    if (blocking_) {
        blocking_ = false;
        if (actions_.unblock) {
            actions_.unblock();
        }
    }
}

SessionEndWindow::~SessionEndWindow() = default;

}  // namespace talo::platform
