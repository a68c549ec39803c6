/*
 * Checks UdpSocket, UdpEndpoint and the error classifiers on real loopback sockets. The traffic
 * tests bind two sockets to ports picked by the system, send a known byte pattern, wait until the
 * receiver is readable, and compare bytes, length and sender. The failure tests provoke a refusal
 * and pass the caught std::system_error to predicates such as is_would_block or is_address_in_use.
 * The classifier tests feed those predicates hand-made codes from tables, with one column per
 * platform where the numbers differ.
 */
#include "platform/udp_socket.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_error.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// Port 0 makes the system choose, so sockets of different tests do not compete for a fixed port.
UdpSocket bound_socket(const std::string& host = "127.0.0.1") {
    UdpSocket socket;
    socket.bind(host, 0);
    return socket;
}

// Polls for up to two seconds, since a datagram need not be readable the moment send_to returns.
// Callers assert the result before receiving: on a blocking socket, receive_from would otherwise
// wait forever for a lost datagram.
bool wait_readable(UdpSocket& socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!socket.readable()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The values wrap at 256: index 36 gives 253 and index 37 gives 260, stored as 4. As 7 is
        // odd, no value repeats within 256 bytes, so shifted or swapped data does not compare
        // equal.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

TEST(UdpSocket, DatagramsArriveWholeWithTheirSender) {
    UdpSocket sender = bound_socket();
    UdpSocket receiver = bound_socket();
    EXPECT_FALSE(receiver.readable());

    // The empty datagram is a message of its own: it must make the socket readable and be received
    // with length 0. The 4096-byte buffer is larger than each of the three, so nothing is cut.
    for (const std::size_t length : {std::size_t{9}, std::size_t{0}, std::size_t{1400}}) {
        const auto sent = pattern(length);
        sender.send_to(sent, receiver.local_address());
        ASSERT_TRUE(wait_readable(receiver)) << length;

        std::vector<std::uint8_t> buffer(4096);
        UdpEndpoint from;
        const std::size_t received = receiver.receive_from(buffer, from);
        buffer.resize(received);
        EXPECT_EQ(buffer, sent) << length;
        EXPECT_EQ(from, sender.local_address()) << length;
        // One receive must have used up the whole datagram, leaving no rest behind.
        EXPECT_FALSE(receiver.readable()) << length;
    }
}

TEST(UdpSocket, LongDatagramIsCutToTheBuffer) {
    UdpSocket sender = bound_socket();
    UdpSocket receiver = bound_socket();
    const auto sent = pattern(100);
    sender.send_to(sent, receiver.local_address());
    ASSERT_TRUE(wait_readable(receiver));

    std::vector<std::uint8_t> buffer(10);
    UdpEndpoint from;
    // The result counts the bytes stored, 10 of 100, and the sender is still filled in. Windows
    // reports an oversized datagram as an error from its receive call, yet the same quiet cut is
    // expected there.
    EXPECT_EQ(receiver.receive_from(buffer, from), 10U);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 10));
    EXPECT_EQ(from, sender.local_address());
}

TEST(UdpSocket, LocalAddressNamesTheBoundInterfaceAndPort) {
    UdpSocket loopback = bound_socket("127.0.0.1");
    const UdpEndpoint address = loopback.local_address();
    EXPECT_EQ(address.address, (Ipv4Address{127, 0, 0, 1}));
    EXPECT_GT(address.port, 0);
    EXPECT_LE(address.port, 65535);

    UdpSocket any = bound_socket("0.0.0.0");
    // A socket on every interface reports the all-zero address, but its port is the one really
    // assigned, not the 0 that was asked for.
    EXPECT_EQ(any.local_address().address, Ipv4Address{});
    EXPECT_NE(any.local_address().port, 0);
}

TEST(UdpSocket, FailuresThrowSystemErrors) {
    UdpSocket first = bound_socket();
    UdpSocket second;
    // The port is taken because `first` stays open. `second` never gets bound, so it can be used
    // again for each of the following attempts.
    EXPECT_THROW(second.bind("127.0.0.1", first.local_address().port), std::system_error);
    EXPECT_THROW(second.bind("127.0.0.1.5", 0), std::system_error);
    EXPECT_THROW(second.bind("127.0.0.1", 70000), std::system_error);
    // The endpoint itself accepts 70000; send_to has to refuse it. Cut to 16 bits it would become
    // 70000 - 65536 = 4464, and the datagram would go to a port nobody named.
    EXPECT_THROW(second.send_to(pattern(1), UdpEndpoint{"127.0.0.1", 70000}), std::system_error);
}

TEST(UdpEndpoint, ReadsDottedDecimalOnceAndWritesItBack) {
    const UdpEndpoint endpoint{"192.168.1.20", 9001};
    EXPECT_EQ(endpoint, UdpEndpoint(Ipv4Address{192, 168, 1, 20}, 9001));
    EXPECT_EQ(host_text(endpoint), "192.168.1.20");
    EXPECT_EQ(endpoint_text(endpoint), "192.168.1.20:9001");
    EXPECT_EQ(endpoint_text(UdpEndpoint{"", 9000}), "0.0.0.0:9000") << "as a bind reads it";
    EXPECT_EQ(endpoint_text(UdpEndpoint{"255.0.10.100", 0}), "255.0.10.100:0");
    // The reader is strict and resolves no names: a number above 255, a fifth part, a leading zero
    // and a leading space are each refused. The error is invalid_argument here, whereas a bind to
    // a malformed host throws system_error.
    for (const char* text : {"localhost", "127.0.0.256", "127.0.0.1.5", "127.0.0.01", " 1.2.3.4"}) {
        EXPECT_THROW(UdpEndpoint(text, 9), std::invalid_argument) << text;
    }
}

TEST(UdpSocket, EmptyNonBlockingSocketThrowsInsteadOfWaiting) {
    UdpSocket socket = bound_socket();
    // Without this the receive below would block the test for good.
    socket.set_non_blocking();
    std::vector<std::uint8_t> buffer(16);
    UdpEndpoint from;
    try {
        socket.receive_from(buffer, from);
        ADD_FAILURE() << "received from an empty socket";
    } catch (const std::system_error& error) {
        EXPECT_FALSE(is_connection_reset(error));
        EXPECT_TRUE(is_would_block(error));
    }
}

TEST(UdpSocket, TryReceiveTakesDatagramsUntilNoneIsLeft) {
    UdpSocket sender = bound_socket();
    UdpSocket receiver = bound_socket();
    receiver.set_non_blocking();
    std::vector<std::uint8_t> buffer(16);
    UdpEndpoint from;
    EXPECT_EQ(receiver.try_receive_datagram(buffer, from), std::nullopt);

    sender.send_to(pattern(3), receiver.local_address());
    sender.send_to(pattern(20), receiver.local_address());
    // The wait is repeated before the second receive because the two datagrams may become readable
    // one after the other.
    ASSERT_TRUE(wait_readable(receiver));
    const auto first = receiver.try_receive_datagram(buffer, from);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 3U);
    EXPECT_EQ(from, sender.local_address());
    ASSERT_TRUE(wait_readable(receiver));
    const auto second = receiver.try_receive_datagram(buffer, from);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->truncated) << "longer than the buffer";
    // The length is what was stored in the 16-byte buffer, not the 20 bytes sent; only the
    // `truncated` flag tells that 4 bytes are gone.
    EXPECT_EQ(second->length, 16U);
    EXPECT_EQ(receiver.try_receive_datagram(buffer, from), std::nullopt);
}

TEST(UdpSocket, ClosedSocketRefusesWork) {
    UdpSocket target = bound_socket();
    UdpSocket socket = bound_socket();
    socket.close();
    // A second close must do nothing, and calls after it must throw instead of reaching the system
    // with a stale handle.
    socket.close();
    EXPECT_FALSE(socket.is_open());
    EXPECT_THROW(socket.send_to(pattern(4), target.local_address()), std::system_error);
    EXPECT_THROW(static_cast<void>(socket.local_address()), std::system_error);
    EXPECT_THROW(static_cast<void>(socket.readable()), std::system_error);
}

TEST(UdpSocket, MoveHandsOverTheSocket) {
    UdpSocket original = bound_socket();
    const UdpEndpoint address = original.local_address();
    UdpSocket moved(std::move(original));
    EXPECT_FALSE(original.is_open());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.local_address(), address);

    // The target of the assignment already has a bound socket of its own, so its address must give
    // way to that of the moved one.
    UdpSocket assigned = bound_socket();
    assigned = std::move(moved);
    EXPECT_EQ(assigned.local_address(), address);
}

TEST(UdpSocket, BuffersAndResetControlAreAccepted) {
    UdpSocket socket;
    // The options are set before the bind, so a newly constructed socket already has to accept
    // them.
    socket.set_receive_buffer_size(1 << 20);
    socket.set_send_buffer_size(1 << 20);
    if (UdpSocket::has_connection_reset_control()) {
        socket.disable_connection_reset_reports();
    }
    socket.bind("127.0.0.1", 0);
    EXPECT_TRUE(socket.is_open());
}

TEST(IsConnectionReset, KnowsTheResetCodesOnly) {
    struct Case {
        std::error_code code;
        bool reset;
    };
    // The number 10054 counts as a reset on every platform, and so does the portable std::errc
    // value from the generic category. The neighbour 10053 and the zero code guard against a match
    // that is too wide.
    const Case cases[] = {
        {std::error_code(testing::kOnWindows ? 10054 : ECONNRESET, std::system_category()), true},
        {std::error_code(10054, std::system_category()), true},
        {std::make_error_code(std::errc::connection_reset), true},
        {std::error_code(10053, std::system_category()), false},
        {std::make_error_code(std::errc::connection_refused), false},
        {std::make_error_code(std::errc::operation_would_block), false},
        {std::error_code(0, std::system_category()), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_connection_reset(std::system_error(c.code, "recvfrom")), c.reset)
            << c.code.value();
    }
}

TEST(UdpSocket, SecondBindOnATakenPortFailsAsInUse) {
    // On Windows the first socket holds its port exclusively: a bind to 127.0.0.1 beside its
    // 0.0.0.0 fails too.
    const std::pair<const char*, const char*> binds[] = {{"127.0.0.1", "127.0.0.1"},
                                                         {"0.0.0.0", "127.0.0.1"},
                                                         {"127.0.0.1", "0.0.0.0"},
                                                         {"0.0.0.0", ""}};
    for (const auto& [first_host, second_host] : binds) {
        const UdpSocket first = bound_socket(first_host);
        UdpSocket second;
        try {
            second.bind(second_host, first.local_address().port);
            ADD_FAILURE() << second_host << " bound beside " << first_host;
        } catch (const std::system_error& error) {
            EXPECT_TRUE(is_address_in_use(error)) << error.what();
        }
    }
}

TEST(IsAddressInUse, KnowsTheInUseCodesOnly) {
    struct Case {
        int posix;
        int windows;
        // EACCES means a taken port on Windows only; elsewhere it is a plain refusal of
        // permission, so the expectation follows the platform.
        bool in_use;
    };
    // Windows' WSAEACCES is what a bind beside an exclusive socket gets.
    const Case cases[] = {{EADDRINUSE, 10048, true},
                          {EACCES, 10013, testing::kOnWindows},
                          {EADDRNOTAVAIL, 10049, false},
                          {EINVAL, 10022, false}};
    for (const auto& c : cases) {
        const std::system_error error(
            std::error_code(testing::kOnWindows ? c.windows : c.posix, system_error_category()),
            "bind");
        EXPECT_EQ(is_address_in_use(error), c.in_use) << c.posix;
    }
}

TEST(TransientNetworkErrors, PassingRefusalsAreToleratedAndAGoneSocketIsNot) {
    struct Case {
        int posix;
        int windows;
        bool would_block;
        bool transient;
    };
    // Would-block and transient exclude each other in this table: an empty queue is not a network
    // fault. ENETRESET is tolerated but ECONNRESET is not, and EBADF and ENOTSOCK share one
    // Windows number.
    const Case cases[] = {
        {EAGAIN, 10035, true, false},      {ENOBUFS, 10055, false, true},
        {ENETUNREACH, 10051, false, true}, {EHOSTUNREACH, 10065, false, true},
        {ENETDOWN, 10050, false, true},    {ENETRESET, 10052, false, true},
        {EBADF, 10038, false, false},      {ENOTSOCK, 10038, false, false},
        {ECONNRESET, 10054, false, false}, {EINVAL, 10022, false, false},
    };
    // The sockets throw with the platform's own category; the standard one means the same.
    for (const std::error_category* category :
         {&system_error_category(), &std::system_category()}) {
        // A predicate that compared the category by identity would pass for one of the two and
        // fail for the other.
        for (const auto& c : cases) {
            const std::system_error error(
                std::error_code(testing::kOnWindows ? c.windows : c.posix, *category), "sendto");
            EXPECT_EQ(is_would_block(error), c.would_block) << c.posix;
            EXPECT_EQ(is_transient_network_error(error), c.transient) << c.posix;
        }
    }
}

}  // namespace
}  // namespace talo::platform
