#include "platform/readiness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace talo::platform {
namespace {

using std::chrono::milliseconds;

UdpSocket bound_socket() {
    UdpSocket socket;
    socket.set_receive_buffer_size(1'048'576);
    socket.bind("127.0.0.1", 0);
    socket.set_non_blocking();
    return socket;
}

// Waits up to a few seconds for something the test knows is coming.
bool wakes(SocketWaiter& waiter, const std::optional<WaitHandle>& other) {
    for (int i = 0; i < 50; ++i) {
        if (waiter.wait(other, milliseconds(100))) {
            return true;
        }
    }
    return false;
}

TEST(ReceivedDatagram, OneLongerThanTheBufferIsToldApart) {
    UdpSocket receiver = bound_socket();
    UdpSocket sender = bound_socket();
    SocketWaiter waiter(receiver);
    struct SizeCase {
        std::size_t size;
        bool truncated;
    };
    const SizeCase cases[] = {{0, false}, {4096, false}, {4097, true}, {9000, true}, {65507, true}};
    std::vector<std::uint8_t> buffer(4096);
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> datagram(c.size, 0x3C);
        sender.send_to(datagram, receiver.local_address());
        ASSERT_TRUE(wakes(waiter, std::nullopt)) << c.size;
        UdpEndpoint from;
        const ReceivedDatagram received = receiver.receive_datagram(buffer, from);
        EXPECT_EQ(received.truncated, c.truncated) << c.size;
        EXPECT_EQ(received.length, std::min<std::size_t>(c.size, buffer.size())) << c.size;
        // The whole length where the system tells it; Windows does not for a cut datagram.
        if (received.size != 0 || !c.truncated) {
            EXPECT_EQ(received.size, c.size);
        }
        EXPECT_EQ(from, sender.local_address());
        EXPECT_FALSE(receiver.readable()) << "one datagram, taken whole: " << c.size;
    }
}

TEST(SocketWaiter, SleepsUntilTheSocketOrTheOtherHandleHasWork) {
    UdpSocket receiver = bound_socket();
    UdpSocket sender = bound_socket();
    SocketWaiter waiter(receiver);
    WakeSignal signal;

    EXPECT_FALSE(waiter.wait(signal.handle(), milliseconds(20)));
    EXPECT_FALSE(waiter.wait(std::nullopt, milliseconds(0)));

    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(20));
        signal.set();
    });
    EXPECT_TRUE(wakes(waiter, signal.handle()));
    later.join();
    signal.reset();
    EXPECT_FALSE(waiter.wait(signal.handle(), milliseconds(0)));

    // A datagram wakes it; once taken, nothing is left to wake it again.
    sender.send_to(std::vector<std::uint8_t>{1, 2, 3}, receiver.local_address());
    EXPECT_TRUE(wakes(waiter, signal.handle()));
    std::vector<std::uint8_t> buffer(16);
    UdpEndpoint from;
    EXPECT_EQ(receiver.receive_datagram(buffer, from).length, 3U);
    EXPECT_FALSE(receiver.readable());
    // A wake-up may be spurious once (the Windows event is reset by the wait that sees it).
    waiter.wait(signal.handle(), milliseconds(0));
    EXPECT_FALSE(waiter.wait(signal.handle(), milliseconds(20)));
}

TEST(SocketWaiter, AClosedSocketIsAnError) {
    UdpSocket receiver = bound_socket();
    SocketWaiter waiter(receiver);
    receiver.close();
    EXPECT_THROW(waiter.wait(std::nullopt, milliseconds(0)), std::system_error);
}

}  // namespace
}  // namespace talo::platform
