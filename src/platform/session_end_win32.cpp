/*
 * Keeps a hidden top-level window on a thread of its own and hands its session-end and close
 * messages to callbacks, which run on that thread. Opening starts the thread, which creates the
 * window, reports the outcome through a promise and then pumps messages. The window procedure
 * finds its object through the window's user data. On destruction a private message makes the
 * thread destroy its window and leave the loop, and the thread is joined.
 */
#include "platform/session_end.hpp"

#include <windows.h>

#include <future>
#include <thread>
#include <utility>

#include "platform/termination.hpp"
#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

constexpr const wchar_t* kClassName = L"TaloCanfdBridgeSessionEnd";
// Ends the window's thread: posted by the destructor. WM_CLOSE (a "taskkill" without /F) is
// handed on and never destroys the window, which must stay while the program runs to hold the
// end of a session.
constexpr UINT kCloseMessage = WM_APP + 1;

HWND window_of(void* window) {
    return static_cast<HWND>(window);
}

class Win32SessionEndWindow final : public SessionEndWindow {
public:
    explicit Win32SessionEndWindow(SessionEndMessages messages) : messages_(std::move(messages)) {}

    ~Win32SessionEndWindow() override {
        // A window can be destroyed only by the thread that created it, so the request is posted
        // there.
        if (window_ != nullptr) {
            PostMessageW(window_, kCloseMessage, 0, 0);
        }
        // Also needed when no window was made: destroying a std::thread that is still joinable
        // terminates the program.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    Win32SessionEndWindow(const Win32SessionEndWindow&) = delete;
    Win32SessionEndWindow& operator=(const Win32SessionEndWindow&) = delete;

    // Starts the thread; false when it could not make its window (the thread has ended then).
    bool start() {
        std::promise<HWND> made;
        auto answer = made.get_future();
        thread_ = std::thread([this, &made] { run(made); });
        return answer.get() != nullptr;  // window_ is set by then
    }

private:
    static bool register_class() {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &Win32SessionEndWindow::procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = kClassName;
        // Nothing unregisters the class, so a later window in the same process finds it already
        // there; that counts as success.
        return RegisterClassExW(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    void run(std::promise<HWND>& made) {
        set_current_thread_name("talo-session-end");
        HWND window = nullptr;
        if (register_class()) {
            // Top-level and never shown: a message-only window gets no session messages.
            window = CreateWindowExW(0, kClassName, L"TALO CANFD/UDP 桥接", WS_OVERLAPPED, 0, 0, 0,
                                     0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
        }
        // Stored before the promise is fulfilled, so the thread that returns from get() sees the
        // value and its destructor can post to the window.
        window_ = window;
        made.set_value(window);  // `made` is gone after this
        if (window == nullptr) {
            return;
        }
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; either ends the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Brings the `this` that run() gave to CreateWindowExW. Messages that arrive earlier, such
        // as WM_GETMINMAXINFO, find no object and get the default treatment below.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self =
            reinterpret_cast<Win32SessionEndWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) {
            return DefWindowProcW(window, message, wparam, lparam);
        }
        switch (message) {
            case WM_QUERYENDSESSION:
                // Without a callback the answer is TRUE, so the session may end.
                return !self->messages_.query || self->messages_.query(window) ? TRUE : FALSE;
            case WM_ENDSESSION:
                if (self->messages_.end) {
                    self->messages_.end(window, wparam != FALSE);
                }
                return 0;
            // Kept from DefWindowProcW, which would answer it by destroying the window.
            case WM_CLOSE:
                if (self->messages_.close) {
                    self->messages_.close(window);
                }
                return 0;
            case kCloseMessage:
                DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                // Posts the WM_QUIT that ends the loop in run(), so that the destructor's join can
                // return.
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    // Set before the thread starts and not changed afterwards, so the window's thread reads them
    // without a lock.
    SessionEndMessages messages_;
    HWND window_ = nullptr;
    std::thread thread_;
};

}  // namespace

bool block_session_end(void* window, const std::string& reason) {
    if (window == nullptr) {
        return false;
    }
    return ShutdownBlockReasonCreate(window_of(window), detail::widen(reason).c_str()) != FALSE;
}

void unblock_session_end(void* window) {
    if (window != nullptr) {
        ShutdownBlockReasonDestroy(window_of(window));
    }
}

SessionEndWindow::~SessionEndWindow() = default;

std::unique_ptr<SessionEndWindow> SessionEndWindow::open(const SessionEndMessages& messages) {
    auto window = std::make_unique<Win32SessionEndWindow>(messages);
    if (!window->start()) {
        // The object is destroyed on this return, and its destructor joins the thread, which made
        // no window and runs no loop.
        return nullptr;
    }
    return window;
}

}  // namespace talo::platform
