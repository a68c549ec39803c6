#include "platform/session_end.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace talo::platform {
namespace {

using namespace std::chrono_literals;

// The console program's hidden window, sent the two messages as the system sends them. It needs
// a desktop: under wine, a wine server started with a display.
TEST(SessionEndWindow, HandsTheTwoMessagesOnFromItsOwnThread) {
    std::atomic<DWORD> query_thread{0};
    std::atomic<void*> query_window{nullptr};
    std::atomic<int> ends{0};
    std::promise<void> torn_down;
    const auto teardown = torn_down.get_future().share();
    auto window = SessionEndWindow::open({.query =
                                              [&](void* handle) {
                                                  query_thread = GetCurrentThreadId();
                                                  query_window = handle;
                                                  return true;
                                              },
                                          .end =
                                              [&](void* /*handle*/, bool ending) {
                                                  if (ending) {
                                                      teardown.wait();
                                                  }
                                                  ++ends;
                                              }});
    if (window == nullptr) {
        GTEST_SKIP() << "no desktop for a window here";
    }
    const HWND handle = FindWindowExW(nullptr, nullptr, L"TaloCanfdBridgeSessionEnd", nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(IsWindowVisible(handle));

    EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_NE(query_thread.load(), GetCurrentThreadId());
    EXPECT_EQ(query_window.load(), handle);

    std::thread teardown_thread([&] {
        std::this_thread::sleep_for(100ms);
        torn_down.set_value();
    });
    const auto start = std::chrono::steady_clock::now();
    SendMessageW(handle, WM_ENDSESSION, TRUE, 0);  // returns once `end` has
    const auto waited = std::chrono::steady_clock::now() - start;
    teardown_thread.join();
    EXPECT_GE(waited, 90ms);
    EXPECT_EQ(ends, 1);
    SendMessageW(handle, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ends, 2);

    // WM_CLOSE (a taskkill without /F) leaves the window standing; the destructor ends it.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(handle));
    window.reset();
    EXPECT_FALSE(IsWindow(handle));
}

// The hidden window of this process (a test program running beside this one may have its own).
HWND own_window() {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"TaloCanfdBridgeSessionEnd", nullptr)) !=
           nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(found, &process);
        if (process == GetCurrentProcessId()) {
            return found;
        }
    }
    return nullptr;
}

// "taskkill" without /F posts WM_CLOSE to each top-level window of the process: handed on as a
// request to end, and the window stays, for the end of the session, until it is destroyed.
TEST(SessionEndWindow, HandsCloseOnAndStays) {
    std::atomic<int> closes{0};
    std::atomic<void*> close_window{nullptr};
    std::atomic<DWORD> close_thread{0};
    auto window = SessionEndWindow::open({.close = [&](void* handle) {
        close_window = handle;
        close_thread = GetCurrentThreadId();
        ++closes;
    }});
    if (window == nullptr) {
        GTEST_SKIP() << "no desktop for a window here";
    }
    const HWND handle = own_window();
    ASSERT_NE(handle, nullptr);

    ASSERT_TRUE(PostMessageW(handle, WM_CLOSE, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (closes == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(close_window.load(), handle);
    EXPECT_NE(close_thread.load(), GetCurrentThreadId());
    EXPECT_TRUE(IsWindow(handle));

    SendMessageW(handle, WM_CLOSE, 0, 0);  // a second request: handed on again
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(IsWindow(handle));
    // The session messages still come through.
    EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, 0), TRUE);
    window.reset();
    EXPECT_FALSE(IsWindow(handle));
}

}  // namespace
}  // namespace talo::platform
