/*
 * Checks how a request to stop reaches a bridge run, whether it comes from a signal, a console
 * event or the end of a Windows session. A ShutdownMonitor stands for the run and its scope for
 * the run's lifetime; requested() and interrupted() tell an orderly stop from Ctrl+C. Close events
 * hold their calling thread until that scope is left, so these tests raise them from a second
 * thread and poll requested() before they check anything. SessionEndHandler is driven first with
 * recorded actions, then with those of a SessionEndStop and real monitors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/shutdown_monitor.hpp"

namespace talo {
namespace {

using detail::ShutdownMonitor;

// Gives the signal tests a handler with a known address. They install it first, so getting it back
// from std::signal afterwards proves that the monitor restored what it found.
extern "C" void ignore_signal(int) {}

TEST(ShutdownMonitor, OtherConsoleEventsArePassedOn) {
    const ShutdownMonitor monitor;
    EXPECT_FALSE(ShutdownMonitor::handle_console_event(0));  // Ctrl+C
    EXPECT_FALSE(ShutdownMonitor::handle_console_event(1));  // Ctrl+Break
    EXPECT_FALSE(monitor.requested());
}

TEST(ShutdownMonitor, CloseEventWaitsUntilTheScopeIsLeft) {
    for (const std::uint32_t event : ShutdownMonitor::WINDOWS_CLOSE_EVENTS) {
        // The future must outlive the monitor. One made by std::async waits for its task when
        // destroyed, and this task ends only after the monitor has gone, so a future destroyed
        // first would hang the test.
        std::future<bool> handled;
        {
            const ShutdownMonitor monitor;
            handled = std::async(std::launch::async,
                                 [event] { return ShutdownMonitor::handle_console_event(event); });
            // Makes sure that the event has reached this monitor. Without the wait the scope could
            // end first, and the event would then be handled at once with nothing proved.
            while (!monitor.requested()) {
                std::this_thread::yield();
            }
            EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        }
        EXPECT_EQ(handled.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_TRUE(handled.get());
    }
}

TEST(ShutdownMonitor, ErrorLeavingTheScopeStillCompletesIt) {
    std::future<bool> handled;
    try {
        const ShutdownMonitor monitor;
        handled =
            std::async(std::launch::async, [] { return ShutdownMonitor::handle_console_event(2); });
        while (!monitor.requested()) {
            std::this_thread::yield();
        }
        // Unwinding destroys the monitor before the catch block is entered, which must release the
        // waiting handler just as a normal exit does.
        throw std::runtime_error("run failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(handled.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_TRUE(handled.get());
}

TEST(ShutdownMonitor, SigtermOnMainThreadRequestsStopAndIsRestored) {
    const auto previous = std::signal(SIGTERM, ignore_signal);
    {
        const ShutdownMonitor monitor;
        ASSERT_TRUE(monitor.sigterm_hook_installed());
        // std::raise returns only after the handler has run on this thread, so the result can be
        // checked without polling.
        std::raise(SIGTERM);
        EXPECT_TRUE(monitor.requested());
        EXPECT_FALSE(monitor.interrupted());
    }
    // std::signal returns the handler it replaces, so this one call puts the earlier handler back
    // and shows that the monitor had restored ignore_signal.
    EXPECT_EQ(std::signal(SIGTERM, previous), &ignore_signal);
}

TEST(ShutdownMonitor, SigintOnMainThreadInterrupts) {
    const auto previous = std::signal(SIGINT, ignore_signal);
    {
        const ShutdownMonitor monitor;
        std::raise(SIGINT);
        EXPECT_TRUE(monitor.interrupted());
        // The two flags exclude each other here: SIGINT sets only interrupted(), SIGTERM only
        // requested().
        EXPECT_FALSE(monitor.requested());
    }
    EXPECT_EQ(std::signal(SIGINT, previous), &ignore_signal);
}

TEST(ShutdownMonitor, OnAnotherThreadSignalsAreLeftAlone) {
    const auto previous = std::signal(SIGTERM, ignore_signal);
    // The thread is joined before the check below, so the monitor has come and gone by then
    // without touching the handler.
    std::thread([] {
        const ShutdownMonitor monitor;
        EXPECT_FALSE(monitor.sigterm_hook_installed());
    }).join();
    EXPECT_EQ(std::signal(SIGTERM, previous), &ignore_signal);
}

// A request belongs to the monitor that was active when it came: a late one never stops the
// next run.
TEST(ShutdownMonitor, RequestForAnEarlierMonitorDoesNotStopALaterOne) {
    const auto previous = std::signal(SIGTERM, ignore_signal);
    {
        const ShutdownMonitor first;
        std::raise(SIGTERM);
        EXPECT_TRUE(first.requested());
    }
    {
        const ShutdownMonitor second;
        EXPECT_FALSE(second.requested());
        EXPECT_FALSE(second.interrupted());
    }
    std::signal(SIGTERM, previous);
}

TEST(ShutdownMonitor, ConsoleEventWithNoActiveMonitorIsHandledAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ShutdownMonitor::handle_console_event(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The event left nothing behind, unlike a request made through SessionEndStop, which also
    // stops runs entered later.
    const ShutdownMonitor later;
    EXPECT_FALSE(later.requested());
}

// ---- the answer to the end of a Windows session -------------------------------------------------

using namespace std::chrono_literals;

// Records what the handler does, and stands in for a run whose teardown the test ends.
struct SessionEndRecorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    // The answer of request_stop: true means that there is a run whose teardown must be waited
    // for.
    std::atomic<bool> running{true};
    // Must stay above teardown, which takes its future from this promise during construction.
    std::promise<void> torn_down;
    std::shared_future<void> teardown = torn_down.get_future().share();

    void note(std::string call) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        // Leaves the list empty, so each check sees only the calls made since the one before.
        return std::exchange(calls, {});
    }
    // The lambdas keep a pointer to this recorder, so it has to outlive any handler built from
    // them.
    SessionEndActions actions() {
        return {.request_stop =
                    [this] {
                        note("stop");
                        return running.load();
                    },
                .wait_stopped =
                    [this](std::chrono::milliseconds limit) {
                        note("wait " + std::to_string(limit.count()));
                        return teardown.wait_for(limit) == std::future_status::ready;
                    },
                .block =
                    [this](const std::string& reason) {
                        note("block " + reason);
                        return true;
                    },
                .unblock = [this] { note("unblock"); }};
    }
};

// Spelled out instead of built from SESSION_END_BLOCK_REASON, so a change to that text shows up
// here.
const std::string kBlock = "block 正在将模块切回 USB 调试通道";

SessionEndHandler handler_for(SessionEndRecorder& recorder, std::chrono::milliseconds limit) {
    return SessionEndHandler(recorder.actions(), std::string(SESSION_END_BLOCK_REASON), limit);
}

TEST(SessionEndHandler, QueryStopsTheRunAndShowsTheReasonUntilTheEndHasWaited) {
    SessionEndRecorder recorder;
    auto handler = handler_for(recorder, 2s);
    EXPECT_TRUE(handler.query_end_session());
    EXPECT_TRUE(handler.blocking());
    // A second query (one per top-level window) shows the reason no second time.
    EXPECT_TRUE(handler.query_end_session());
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop", kBlock, "stop"}));

    std::thread teardown([&] {
        std::this_thread::sleep_for(50ms);
        recorder.running = false;
        recorder.torn_down.set_value();
    });
    const auto start = std::chrono::steady_clock::now();
    handler.end_session(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    teardown.join();
    // The lower bound is 10 ms under the 50 ms sleep, because the teardown thread may begin
    // sleeping before the clock is read.
    EXPECT_GE(waited, 40ms);
    EXPECT_LT(waited, 1500ms);  // returned with the teardown, not at the limit
    EXPECT_FALSE(handler.blocking());
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"stop", "wait 2000", "unblock"}));
}

TEST(SessionEndHandler, EndWaitsNoLongerThanTheLimit) {
    SessionEndRecorder recorder;  // a teardown that never ends
    auto handler = handler_for(recorder, 150ms);
    handler.query_end_session();
    const auto start = std::chrono::steady_clock::now();
    handler.end_session(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 1s);
    EXPECT_FALSE(handler.blocking());
}

// What each course of messages leads to, after the query's or the end's own "stop".
TEST(SessionEndHandler, EachCourseOfMessages) {
    struct Case {
        const char* name;
        bool running;
        bool query;
        bool ending;
        std::vector<std::string> calls;
    };
    // With an idle run request_stop answers false, so no reason is shown and there is nothing to
    // unblock, yet an ending session still waits. Without a query the end itself asks for the stop
    // and shows the reason before it waits.
    const Case cases[] = {
        {"idle, session ends", false, true, true, {"stop", "stop", "wait 200"}},
        {"running, session goes on", true, true, false, {"stop", kBlock, "unblock"}},
        {"running, end without a query",
         true,
         false,
         true,
         {"stop", kBlock, "wait 200", "unblock"}},
        {"idle, session goes on", false, true, false, {"stop"}},
    };
    for (const auto& c : cases) {
        SessionEndRecorder recorder;
        recorder.running = c.running;
        // Fulfilled in advance, so the waits return at once and only the order of calls matters.
        recorder.torn_down.set_value();
        auto handler = handler_for(recorder, 200ms);
        if (c.query) {
            EXPECT_TRUE(handler.query_end_session()) << c.name;
        }
        handler.end_session(c.ending);
        EXPECT_EQ(recorder.taken(), c.calls) << c.name;
        EXPECT_FALSE(handler.blocking()) << c.name;
    }
    // The actions are empty functions here, which the handler must not call; the query still
    // answers true.
    SessionEndHandler without_actions({}, "reason", 100ms);
    EXPECT_TRUE(without_actions.query_end_session());
    without_actions.end_session(true);
}

// ---- the end of the Windows session (the console program's hidden window) ---------------------

TEST(SessionEndStop, QueryStopsTheActiveRunAndEveryRunEnteredLater) {
    detail::SessionEndStop session_end;
    SessionEndHandler handler(session_end.actions(), "reason", std::chrono::milliseconds(100));
    {
        const ShutdownMonitor active;
        EXPECT_FALSE(active.requested());
        EXPECT_TRUE(handler.query_end_session());
        EXPECT_TRUE(active.requested());
        EXPECT_FALSE(active.interrupted());
    }
    const ShutdownMonitor later;
    EXPECT_TRUE(later.requested());
}

TEST(SessionEndStop, RequestIsForgottenWithIt) {
    {
        detail::SessionEndStop session_end;
        // The request is made while no monitor exists. Destroying the SessionEndStop drops it, so
        // the next monitor starts without one.
        session_end.actions().request_stop();
    }
    const ShutdownMonitor next;
    EXPECT_FALSE(next.requested());
}

TEST(SessionEndStop, EndOfSessionWaitsUntilTheRunIsOver) {
    std::optional<SessionEndHandler> handler;  // the window's, which outlives the program's run
    std::future<void> ended;
    std::atomic<bool> run_over{false};
    {
        detail::SessionEndStop session_end;
        handler.emplace(session_end.actions(), "reason", std::chrono::seconds(5));
        ended = std::async(std::launch::async, [&] {
            handler->query_end_session();
            handler->end_session(true);
            EXPECT_TRUE(run_over.load());
        });
        const ShutdownMonitor run;
        while (!run.requested()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        // Set before the monitor and the SessionEndStop are destroyed. The other thread checks it
        // after end_session returns, so a wait that ends too early fails there.
        run_over = true;
    }
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    ended.get();
}

TEST(SessionEndStop, ActionsSayWhetherARunIsStillToWaitFor) {
    detail::SessionEndStop session_end;
    const auto actions = session_end.actions();
    // No monitor exists here, yet the stop is answered with true and the wait runs into its limit:
    // a live SessionEndStop is enough to count as a run.
    EXPECT_TRUE(actions.request_stop());  // the run is not over yet
    EXPECT_FALSE(actions.wait_stopped(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace talo
