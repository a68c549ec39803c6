/*
 * Catches the two Windows session-end messages before Qt handles them and passes them to
 * WindowSessionEnd. install() returns an object that registers itself when constructed and
 * unregisters when destroyed, so the messages are caught only while the caller keeps it. It holds
 * plain references: the application and the session-end handler must both outlive it.
 */
#include "gui/session_end_filter.hpp"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include "gui/window_session_end.hpp"

namespace talo {

namespace {

// Qt calls native event filters for every message of its windows before it handles them itself;
// taking the two messages here keeps Qt's own session handling (which quits at once) out.
class Win32SessionEndFilter final : public SessionEndFilter, public QAbstractNativeEventFilter {
public:
    Win32SessionEndFilter(QCoreApplication& application, WindowSessionEnd& session_end)
        : application_(application), session_end_(session_end) {
        application_.installNativeEventFilter(this);
    }
    ~Win32SessionEndFilter() override { application_.removeNativeEventFilter(this); }
    Win32SessionEndFilter(const Win32SessionEndFilter&) = delete;
    Win32SessionEndFilter& operator=(const Win32SessionEndFilter&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        // The pointer is a MSG only for this event type, so the check must come before the cast.
        if (type != "windows_generic_MSG" || message == nullptr) {
            return false;
        }
        const MSG& msg = *static_cast<const MSG*>(message);
        // The answer goes back to Windows through `result`: TRUE agrees to the session ending,
        // FALSE objects. Returning true keeps the message from Qt.
        if (msg.message == WM_QUERYENDSESSION) {
            *result = session_end_.query_end_session() ? TRUE : FALSE;
            return true;
        }
        if (msg.message == WM_ENDSESSION) {
            // wParam tells whether the session really ends; it is FALSE when the ending was called
            // off after the query, and the handler must hear of that too.
            session_end_.end_session(msg.wParam != FALSE);
            *result = 0;
            return true;
        }
        // Every other message goes on to Qt unchanged.
        return false;
    }

private:
    QCoreApplication& application_;
    WindowSessionEnd& session_end_;
};

}  // namespace

SessionEndFilter::~SessionEndFilter() = default;

std::unique_ptr<SessionEndFilter> SessionEndFilter::install(QCoreApplication& application,
                                                            WindowSessionEnd& session_end) {
    return std::make_unique<Win32SessionEndFilter>(application, session_end);
}

}  // namespace talo
