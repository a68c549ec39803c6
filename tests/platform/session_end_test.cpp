/*
 * Checks how a run is stopped in order when the Windows session ends: a query asks the run to stop
 * and shows a reason, and the end waits for the teardown up to a limit and takes the reason back.
 * SessionEndHandler is driven directly with actions from a Recorder, which logs each call as text
 * so that tests can compare the exact order. A last test sends the real messages to the hidden
 * window, whose actions run on another thread; outside Windows there is no such window.
 */
#include "platform/session_end.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talo::platform {
namespace {

using namespace std::chrono_literals;

// Records what the handler does, and stands in for a run whose teardown the test ends.
struct Recorder {
    // Guards calls, which the window test fills from the window's thread and reads from the test's
    // own.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> running{true};
    std::promise<void> torn_down;
    // Must be declared after torn_down, from which it is initialised. It is a shared_future so
    // that it can be waited on more than once.
    std::shared_future<void> teardown = torn_down.get_future().share();

    void note(std::string call) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        // Empties the log as well, so each check sees just the calls made since the previous one.
        return std::exchange(calls, {});
    }

    // The actions capture this, so the Recorder has to outlive the handler or window that holds
    // them; the tests declare it first.
    SessionEndActions actions() {
        SessionEndActions actions;
        actions.request_stop = [this] {
            note("stop");
            // Tells the handler whether a run is still going; with false it shows no reason.
            return running.load();
        };
        actions.wait_stopped = [this](std::chrono::milliseconds limit) {
            // The limit is part of the entry, so "wait 200" also proves that the handler passed
            // its own limit on.
            note("wait " + std::to_string(limit.count()));
            // True when the teardown ended in time, false when the limit ran out first.
            return teardown.wait_for(limit) == std::future_status::ready;
        };
        actions.block = [this](const std::string& reason) {
            note("block " + reason);
            return true;
        };
        actions.unblock = [this] { note("unblock"); };
        return actions;
    }
};

const std::string kReason = "正在将模块切回 USB 调试通道";

TEST(SessionEndHandler, QueryStopsTheRunAndShowsTheReasonUntilTheEndHasWaited) {
    Recorder recorder;
    SessionEndHandler handler(recorder.actions(), kReason, 200ms);
    EXPECT_TRUE(handler.query_end_session());
    EXPECT_TRUE(handler.blocking());
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop", "block " + kReason}));

    // A second query (one per top-level window) shows the reason no second time.
    EXPECT_TRUE(handler.query_end_session());
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop"}));

    // Ends the teardown after about 50 ms, well inside the 200 ms limit, while end_session is
    // waiting on this thread.
    std::thread teardown([&] {
        std::this_thread::sleep_for(50ms);
        recorder.running = false;
        recorder.torn_down.set_value();
    });
    const auto start = std::chrono::steady_clock::now();
    handler.end_session(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    teardown.join();
    // A little under 50 ms, because the other thread may begin its sleep before the clock is read
    // here.
    EXPECT_GE(waited, 40ms);
    EXPECT_LT(waited, 190ms);  // returned with the teardown, not at the limit
    EXPECT_FALSE(handler.blocking());
    // The end asks for the stop once more but does not block again, since the reason is already
    // showing.
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop", "wait 200", "unblock"}));
}

TEST(SessionEndHandler, EndWaitsNoLongerThanTheLimit) {
    Recorder recorder;  // a teardown that never ends
    SessionEndHandler handler(recorder.actions(), kReason, 150ms);
    handler.query_end_session();
    const auto start = std::chrono::steady_clock::now();
    // The promise is never fulfilled, so only the 150 ms limit can end this wait. The reason is
    // taken back even so.
    handler.end_session(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 1s);
    EXPECT_FALSE(handler.blocking());
}

TEST(SessionEndHandler, NothingRunningShowsNoReason) {
    Recorder recorder;
    recorder.running = false;
    recorder.torn_down.set_value();
    SessionEndHandler handler(recorder.actions(), kReason, 200ms);
    EXPECT_TRUE(handler.query_end_session());
    EXPECT_FALSE(handler.blocking());
    handler.end_session(true);
    // One stop comes from the query and one from the end. With nothing running there is neither
    // block nor unblock, but the end still calls the wait, which returns at once because the
    // promise is already fulfilled.
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop", "stop", "wait 200"}));
}

TEST(SessionEndHandler, SessionThatGoesOnTakesTheReasonBackWithoutWaiting) {
    Recorder recorder;
    SessionEndHandler handler(recorder.actions(), kReason, 5s);
    handler.query_end_session();
    // Discards the query's entries, so that the check below sees what end_session(false) does
    // alone.
    recorder.taken();
    const auto start = std::chrono::steady_clock::now();
    handler.end_session(false);
    // Far below the 5 s limit: the teardown here never ends, so any wait would show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"unblock"}));
    EXPECT_FALSE(handler.blocking());
}

TEST(SessionEndHandler, EndWithoutAQueryStillStopsAndWaits) {
    Recorder recorder;
    recorder.torn_down.set_value();
    SessionEndHandler handler(recorder.actions(), kReason, 200ms);
    handler.end_session(true);
    // Without an earlier query the end does the query's part itself, first the stop and the block,
    // then the wait.
    EXPECT_EQ(recorder.taken(),
              (std::vector<std::string>{"stop", "block " + kReason, "wait 200", "unblock"}));
}

TEST(SessionEndHandler, EmptyActionsAreLeftOut) {
    // Every action is an empty std::function, and calling one would throw std::bad_function_call;
    // the handler has to check before each call. The query still agrees to the end.
    SessionEndHandler handler({}, kReason, 100ms);
    EXPECT_TRUE(handler.query_end_session());
    handler.end_session(true);
    EXPECT_FALSE(handler.blocking());
}

#ifdef _WIN32
// The hidden window of the console program, sent the two messages as the system sends them.
// It needs a desktop: under wine, a wine server started with a display.
TEST(SessionEndWindow, AnswersTheTwoMessagesOnItsOwnThread) {
    Recorder recorder;
    std::atomic<DWORD> stop_thread{0};
    auto actions = recorder.actions();
    // Replaces the recorder's action to note also which thread runs it.
    actions.request_stop = [&] {
        stop_thread = GetCurrentThreadId();
        recorder.note("stop");
        return true;
    };
    auto window = SessionEndWindow::open(actions, kReason, 2s);
    if (window == nullptr) {
        GTEST_SKIP() << "no desktop for a window here";
    }
    const HWND handle = FindWindowExW(nullptr, nullptr, L"TaloCanfdBridgeSessionEnd", nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(IsWindowVisible(handle));

    // SendMessageW to a window of another thread returns only after that thread has handled the
    // message, so stop_thread is set by the next line.
    EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_NE(stop_thread.load(), 0U);
    EXPECT_NE(stop_thread.load(), GetCurrentThreadId());

    std::thread teardown([&] {
        std::this_thread::sleep_for(100ms);
        recorder.torn_down.set_value();
    });
    const auto start = std::chrono::steady_clock::now();
    SendMessageW(handle, WM_ENDSESSION, TRUE, 0);  // returns once the teardown has ended
    const auto waited = std::chrono::steady_clock::now() - start;
    teardown.join();
    EXPECT_GE(waited, 90ms);
    // Below the 2 s limit, so it was the teardown that ended the wait.
    EXPECT_LT(waited, 1900ms);

    // The block functions of the window are the system's; only the order is ours to check.
    const auto calls = recorder.taken();
    // At least the query's stop, the end's stop and the wait.
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls.front(), "stop");
    EXPECT_EQ(calls.back(), "wait 2000");

    // WM_CLOSE (a taskkill without /F) leaves the window standing; the destructor ends it.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(handle));
    // The handle is a separate copy, so it can still be asked about after the window object is
    // gone.
    window.reset();
    EXPECT_FALSE(IsWindow(handle));
}
#else
TEST(SessionEndWindow, NoneOutsideWindows) {
    EXPECT_EQ(SessionEndWindow::open({}, kReason, 1s), nullptr);
    EXPECT_FALSE(block_session_end(nullptr, kReason));
}
#endif

}  // namespace
}  // namespace talo::platform
