#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talo
