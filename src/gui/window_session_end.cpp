#include "gui/window_session_end.hpp"

#include <optional>
#include <string>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include "gui/main_window.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talo {

namespace {

platform::SessionEndActions window_actions(CanfdBridgeGui& window,
                                           WindowSessionEnd::BlockHooks hooks) {
    platform::SessionEndActions actions;
    actions.request_stop = [&window] { return !window.end_session(std::nullopt); };
    actions.wait_stopped = [&window](std::chrono::milliseconds limit) {
        return window.end_session(limit);
    };
    actions.block = std::move(hooks.block);
    if (!actions.block) {
        actions.block = [&window](const std::string& reason) {
            return platform::block_session_end(reinterpret_cast<void*>(window.winId()), reason);
        };
    }
    actions.unblock = std::move(hooks.unblock);
    if (!actions.unblock) {
        actions.unblock = [&window] {
            platform::unblock_session_end(reinterpret_cast<void*>(window.winId()));
        };
    }
    return actions;
}

}  // namespace

#ifdef _WIN32
struct WindowSessionEnd::NativeFilter final : QAbstractNativeEventFilter {
    explicit NativeFilter(WindowSessionEnd& owner) : owner(owner) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG" || message == nullptr) {
            return false;
        }
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.message == WM_QUERYENDSESSION) {
            *result = owner.query_end_session() ? TRUE : FALSE;
            return true;
        }
        if (msg.message == WM_ENDSESSION) {
            owner.end_session(msg.wParam != FALSE);
            *result = 0;
            return true;
        }
        return false;
    }

    WindowSessionEnd& owner;
};
#else
struct WindowSessionEnd::NativeFilter {};
#endif

WindowSessionEnd::WindowSessionEnd(CanfdBridgeGui& window, std::chrono::milliseconds limit,
                                   BlockHooks hooks)
    : handler_(window_actions(window, std::move(hooks)), std::string(SESSION_END_BLOCK_REASON),
               limit) {}

WindowSessionEnd::~WindowSessionEnd() {
#ifdef _WIN32
    if (filter_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
    }
#endif
}

void WindowSessionEnd::install([[maybe_unused]] QCoreApplication& application) {
#ifdef _WIN32
    if (!filter_) {
        filter_ = std::make_unique<NativeFilter>(*this);
        application.installNativeEventFilter(filter_.get());
    }
#endif
}

}  // namespace talo
