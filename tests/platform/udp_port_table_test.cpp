#include "platform/udp_port_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ipv6_udp_socket.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

using testing::current_process_id;
using testing::current_process_name;
using testing::Ipv6UdpSocket;
using testing::kOnWindows;

// Port 0 lets the system pick a free port, which callers then read from local_address(). An
// explicit port is for taking over one that another socket has just given up.
UdpSocket socket_on(const std::string& host, int port = 0) {
    UdpSocket socket;
    socket.bind(host, port);
    return socket;
}

UdpEndpoint loopback(int port) {
    return {"127.0.0.1", port};
}

// An own address that no socket of the table has.
const UdpEndpoint kOwnElsewhere{"127.0.0.1", 0};

UdpReceiverLook look_at(int port, const UdpEndpoint& own = kOwnElsewhere) {
    return look_for_udp_receiver(loopback(port), own);
}

// Under wine the table lists every socket under pid 0, which names no owner.
bool owner_untold_under_wine(const SocketOwner& owner) {
    return kOnWindows && !owner.pid;
}

// An untold owner must equal an empty SocketOwner as a whole, so a program name without a pid
// fails too. Otherwise pid and program must both be those of the test process, which opened the
// socket.
void expect_this_process(const SocketOwner& owner, const char* context) {
    if (owner_untold_under_wine(owner)) {
        EXPECT_EQ(owner, SocketOwner{}) << context;
        return;
    }
    EXPECT_EQ(owner.pid, current_process_id()) << context;
    EXPECT_EQ(owner.program, current_process_name()) << context;
}

// Wine binds a socket on a loopback address other than 127.0.0.1 to 0.0.0.0 on the loopback
// device, where datagrams to 127.0.0.1 reach it too: the table shows it so.
bool bound_as_wine_binds(const char* host) {
    return std::string_view(host) == "127.0.0.2" && kOnWindows;
}

struct LookCase {
    const char* name;
    const char* bound;  // another socket, on the target's port
    const char* own;    // the own socket's host on that port; nullptr: the own socket is elsewhere
    UdpReceiverKind expected;
};

const LookCase kLooks[] = {
    {"on the target's address", "127.0.0.1", nullptr, UdpReceiverKind::receiving},
    {"on every interface", "0.0.0.0", nullptr, UdpReceiverKind::receiving},
    {"on another loopback address", "127.0.0.2", nullptr, UdpReceiverKind::nobody},
    {"the own socket on the target's address", "127.0.0.1", "127.0.0.1", UdpReceiverKind::nobody},
    {"the own socket on every interface", "0.0.0.0", "0.0.0.0", UdpReceiverKind::nobody},
    {"the own socket, an empty host", "0.0.0.0", "", UdpReceiverKind::nobody},
    {"own on the target's address, the socket on every interface", "0.0.0.0", "127.0.0.1",
     UdpReceiverKind::receiving},
};

TEST(UdpPortTable, LookFindsTheSocketThatDatagramsToTheTargetReach) {
    for (const LookCase& look : kLooks) {
        if (bound_as_wine_binds(look.bound)) {
            continue;
        }
        const UdpSocket socket = socket_on(look.bound);
        const int port = socket.local_address().port;
        // The port is known only after the bind, so the own endpoint is built here. An empty host
        // is a real value, the any address, and must not be mixed up with nullptr.
        const UdpEndpoint own = look.own == nullptr ? kOwnElsewhere : UdpEndpoint{look.own, port};
        EXPECT_EQ(look_at(port, own).kind, look.expected) << look.name;
    }
}

TEST(UdpPortTable, ClosedReceiverLeavesNobody) {
    UdpSocket socket = socket_on("127.0.0.1");
    const int port = socket.local_address().port;
    const UdpReceiverLook found = look_at(port);
    EXPECT_EQ(found.kind, UdpReceiverKind::receiving);
    EXPECT_NE(found.socket_key, 0U);

    socket.close();
    // The whole look is compared, not just its kind, so the key has to be back at its default too.
    EXPECT_EQ(look_at(port), UdpReceiverLook{.kind = UdpReceiverKind::nobody});
    EXPECT_EQ(udp_port_holder(loopback(port)), std::nullopt);
}

TEST(UdpPortTable, EverySocketOfATableLongerThanOneReadIsFound) {
    if (kOnWindows) {
        GTEST_SKIP() << "the system hands the whole table over at once; under wine one look at "
                        "300 sockets takes a second";
    }
    // All 300 sockets stay open together, so the table is at its full length for each lookup and
    // an entry lost between two reads would show up as a port without a receiver.
    std::vector<UdpSocket> sockets;
    sockets.reserve(300);
    for (int index = 0; index < 300; ++index) {
        sockets.push_back(socket_on("127.0.0.1"));
    }
    for (const UdpSocket& socket : sockets) {
        const int port = socket.local_address().port;
        EXPECT_EQ(look_at(port).kind, UdpReceiverKind::receiving) << port;
    }
}

TEST(UdpPortTable, TargetOffLoopbackOrWithoutPortIsUnknown) {
    const UdpEndpoint targets[] = {{"192.0.2.1", 9001}, {"0.0.0.0", 9001}, {"128.0.0.1", 9001},
                                   {"127.0.0.1", 0},    {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
    for (const UdpEndpoint& target : targets) {
        EXPECT_EQ(look_for_udp_receiver(target, kOwnElsewhere), UdpReceiverLook{})
            << endpoint_text(target);
    }
}

TEST(UdpPortTable, DualStackSocketsReceiveIpv4) {
    struct Case {
        const char* host;
        UdpReceiverKind expected;
    };
    const Case cases[] = {{"::", UdpReceiverKind::receiving},
                          {"::ffff:127.0.0.1", UdpReceiverKind::receiving},
                          {"::1", UdpReceiverKind::nobody}};
    for (const Case& bound : cases) {
        const auto socket = Ipv6UdpSocket::bind(bound.host);
        if (!socket) {
            // The skip returns from the test, so the hosts after this one are not tried either.
            GTEST_SKIP() << "no IPv6 socket on " << bound.host;
        }
        EXPECT_EQ(look_at(socket->port()).kind, bound.expected) << bound.host;
        EXPECT_EQ(udp_port_holder(loopback(socket->port())).has_value(),
                  bound.expected == UdpReceiverKind::receiving)
            << bound.host;
    }
}

TEST(UdpPortTable, KeyChangesWhenAnotherSocketTakesThePort) {
    UdpSocket first = socket_on("127.0.0.1");
    const int port = first.local_address().port;
    const UdpReceiverLook before = look_at(port);
    ASSERT_EQ(before.kind, UdpReceiverKind::receiving);
    EXPECT_EQ(look_at(port), before) << "the same socket, looked at again";
    first.close();

    const UdpSocket second = socket_on("0.0.0.0", port);
    const UdpReceiverLook after = look_at(port);
    EXPECT_EQ(after.kind, UdpReceiverKind::receiving);
    EXPECT_NE(after.socket_key, before.socket_key);
}

TEST(UdpPortTable, KeyChangesWhenAnotherSocketTakesTheSameAddress) {
    if (kOnWindows) {
        GTEST_SKIP() << "Windows keys a socket by its process, which here is the same";
    }
    UdpSocket first = socket_on("127.0.0.1");
    const int port = first.local_address().port;
    const UdpReceiverLook before = look_at(port);
    first.close();
    // Address, port and process are all as before; only the socket is new, and that alone must
    // change the key.
    const UdpSocket second = socket_on("127.0.0.1", port);
    EXPECT_NE(look_at(port).socket_key, before.socket_key);
}

TEST(UdpPortTable, ReceiverOwnerIsThisProcess) {
    const UdpSocket socket = socket_on("127.0.0.1");
    const UdpReceiverLook look = look_at(socket.local_address().port);
    ASSERT_EQ(look.kind, UdpReceiverKind::receiving);
    const SocketOwner owner = udp_receiver_owner(look);
    if (!kOnWindows) {
        EXPECT_TRUE(owner.pid.has_value());
    }
    expect_this_process(owner, "receiver");
    EXPECT_EQ(udp_receiver_owner(UdpReceiverLook{.kind = UdpReceiverKind::nobody}), SocketOwner{});
}

struct HolderCase {
    const char* bound;    // the socket that holds the port
    const char* bind_to;  // the bind that it keeps from succeeding, on the same port
    bool held;
};

// The any address collides with a specific one in either order, while two different specific
// addresses can share a port, as the last row shows.
const HolderCase kHolders[] = {
    {"127.0.0.1", "127.0.0.1", true},  {"0.0.0.0", "127.0.0.1", true},
    {"127.0.0.1", "0.0.0.0", true},    {"127.0.0.2", "0.0.0.0", true},
    {"127.0.0.1", "127.0.0.2", false},
};

TEST(UdpPortTable, PortHolderNamesTheSocketInTheWay) {
    for (const HolderCase& holder : kHolders) {
        if (bound_as_wine_binds(holder.bound) || bound_as_wine_binds(holder.bind_to)) {
            continue;
        }
        const UdpSocket socket = socket_on(holder.bound);
        const int port = socket.local_address().port;
        const std::string context = std::string(holder.bound) + " against " + holder.bind_to;
        const auto found = udp_port_holder({holder.bind_to, port});
        // A row that is not held must yield no holder at all, so the owner is looked at only when
        // there is one.
        ASSERT_EQ(found.has_value(), holder.held) << context;
        if (found) {
            if (!kOnWindows) {
                EXPECT_TRUE(found->pid.has_value()) << context;
            }
            expect_this_process(*found, context.c_str());
        }
    }
}

}  // namespace
}  // namespace talo::platform
