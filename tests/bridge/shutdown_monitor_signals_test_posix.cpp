#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "bridge/shutdown_monitor.hpp"

namespace talo {
namespace {

using detail::ShutdownMonitor;

extern "C" void ignore_signal_here(int) {}

// Signals that keep coming from another thread while monitors come and go on the main thread:
// the handlers only ever touch static storage (AddressSanitizer and ThreadSanitizer watch).
TEST(ShutdownMonitor, SignalsWhileMonitorsComeAndGoTouchOnlyLiveMemory) {
    const auto previous_term = std::signal(SIGTERM, ignore_signal_here);
    const auto previous_int = std::signal(SIGINT, ignore_signal_here);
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

}  // namespace
}  // namespace talo
