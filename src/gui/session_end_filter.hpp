#pragma once

#include <memory>

class QCoreApplication;

namespace talo {

class WindowSessionEnd;

// Hands the WM_QUERYENDSESSION and WM_ENDSESSION that reach the application's windows to
// `session_end`, for as long as the filter lives (a native event filter of Qt's). One source per
// platform: elsewhere than on Windows there are no such messages and nothing is installed.
class SessionEndFilter {
public:
    // nullptr where the platform has no such messages.
    static std::unique_ptr<SessionEndFilter> install(QCoreApplication& application,
                                                     WindowSessionEnd& session_end);
    virtual ~SessionEndFilter();
    SessionEndFilter(const SessionEndFilter&) = delete;
    SessionEndFilter& operator=(const SessionEndFilter&) = delete;

protected:
    SessionEndFilter() = default;
};

}  // namespace talo
