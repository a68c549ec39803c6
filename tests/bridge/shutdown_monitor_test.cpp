#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "bridge/shutdown_monitor.hpp"

namespace talo {
namespace {

using detail::ShutdownMonitor;

extern "C" void ignore_signal(int) {}

TEST(ShutdownMonitor, OtherConsoleEventsArePassedOn) {
    const ShutdownMonitor monitor;
    EXPECT_FALSE(ShutdownMonitor::handle_console_event(0));  // Ctrl+C
    EXPECT_FALSE(ShutdownMonitor::handle_console_event(1));  // Ctrl+Break
    EXPECT_FALSE(monitor.requested());
}

TEST(ShutdownMonitor, CloseEventWaitsUntilTheScopeIsLeft) {
    for (const std::uint32_t event : ShutdownMonitor::WINDOWS_CLOSE_EVENTS) {
        std::future<bool> handled;
        {
            const ShutdownMonitor monitor;
            handled = std::async(std::launch::async,
                                 [event] { return ShutdownMonitor::handle_console_event(event); });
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
        std::raise(SIGTERM);
        EXPECT_TRUE(monitor.requested());
        EXPECT_FALSE(monitor.interrupted());
    }
    EXPECT_EQ(std::signal(SIGTERM, previous), &ignore_signal);
}

TEST(ShutdownMonitor, SigintOnMainThreadInterrupts) {
    const auto previous = std::signal(SIGINT, ignore_signal);
    {
        const ShutdownMonitor monitor;
        std::raise(SIGINT);
        EXPECT_TRUE(monitor.interrupted());
        EXPECT_FALSE(monitor.requested());
    }
    EXPECT_EQ(std::signal(SIGINT, previous), &ignore_signal);
}

TEST(ShutdownMonitor, OnAnotherThreadSignalsAreLeftAlone) {
    const auto previous = std::signal(SIGTERM, ignore_signal);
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
    const ShutdownMonitor later;
    EXPECT_FALSE(later.requested());
}

#ifndef _WIN32
// Signals that keep coming from another thread while monitors come and go on the main thread:
// the handlers only ever touch static storage (AddressSanitizer and ThreadSanitizer watch).
// POSIX only: the Windows C runtime puts the default disposition back before each handler, so
// signals from another thread could meet it there.
TEST(ShutdownMonitor, SignalsWhileMonitorsComeAndGoTouchOnlyLiveMemory) {
    const auto previous_term = std::signal(SIGTERM, ignore_signal);
    const auto previous_int = std::signal(SIGINT, ignore_signal);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done.load()) {
            std::raise(SIGTERM);
            std::raise(SIGINT);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        const ShutdownMonitor monitor;
        std::this_thread::yield();
    }
    done = true;
    sender.join();
    std::signal(SIGTERM, previous_term);
    std::signal(SIGINT, previous_int);
}
#endif

// ---- the end of the Windows session (the console program's hidden window) ---------------------

TEST(SessionEndStop, QueryStopsTheActiveRunAndEveryRunEnteredLater) {
    detail::SessionEndStop session_end;
    platform::SessionEndHandler handler(session_end.actions(), "reason",
                                        std::chrono::milliseconds(100));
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
        session_end.actions().request_stop();
    }
    const ShutdownMonitor next;
    EXPECT_FALSE(next.requested());
}

TEST(SessionEndStop, EndOfSessionWaitsUntilTheRunIsOver) {
    std::future<void> ended;
    std::atomic<bool> run_over{false};
    {
        detail::SessionEndStop session_end;
        platform::SessionEndHandler handler(session_end.actions(), "reason",
                                            std::chrono::seconds(5));
        ended = std::async(std::launch::async, [&] {
            handler.query_end_session();
            handler.end_session(true);
            EXPECT_TRUE(run_over.load());
        });
        const ShutdownMonitor run;
        while (!run.requested()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        run_over = true;
    }
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    ended.get();
}

TEST(SessionEndStop, ActionsSayWhetherARunIsStillToWaitFor) {
    detail::SessionEndStop session_end;
    const auto actions = session_end.actions();
    EXPECT_TRUE(actions.request_stop());  // the run is not over yet
    EXPECT_FALSE(actions.wait_stopped(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace talo
