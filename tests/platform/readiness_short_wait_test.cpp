#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/readiness.hpp"

namespace talo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short waits, which on Windows end on a high-resolution timer of their own: a wait that runs
// out says so (false), never passes a timer for work, and is never ended early by a timer that
// an earlier wait set and left (it fired after that wait had ended on something else).
TEST(SocketWaiter, ShortWaitsRunOutAndNoLeftTimerEndsOneEarly) {
    UdpSocket receiver;
    receiver.bind("127.0.0.1", 0);
    receiver.set_non_blocking();
    UdpSocket sender;
    SocketWaiter waiter(receiver);
    WakeSignal signal;

    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(waiter.wait(signal.handle(), 1ms)) << i;
        EXPECT_FALSE(waiter.wait(std::nullopt, 2ms)) << i;
    }

    for (const auto timeout : {1ms, 10ms, 15ms}) {
        // Ended at once by the signal: its timer is left set, and fires unseen meanwhile.
        signal.set();
        EXPECT_TRUE(waiter.wait(signal.handle(), timeout));
        signal.reset();
        std::this_thread::sleep_for(timeout + 20ms);

        const auto start = Clock::now();
        EXPECT_FALSE(waiter.wait(signal.handle(), 5ms)) << timeout.count();
        EXPECT_GE(Clock::now() - start, 3ms) << timeout.count();
        EXPECT_FALSE(waiter.wait(signal.handle(), 0ms)) << timeout.count();
    }

    // A datagram still ends a short wait.
    sender.send_to(std::vector<std::uint8_t>{1}, receiver.local_address());
    bool woken = false;
    for (int i = 0; i < 2000 && !woken; ++i) {  // a generous 10 s
        woken = waiter.wait(std::nullopt, 5ms);
    }
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace talo::platform
