/*
 * Checks what the pump reports about the far end of its UDP link: whether a program receives on
 * the peer's port, how many datagrams went out while none did, and how long ago the peer was last
 * heard. A call to log_periodic_stats can ask the ScriptedTable for one look, write a log line to
 * lines and hand a BridgeStatus to statuses. Most tests pass invented time points to that call, so
 * seconds go by without waiting. Config and table have to be set up before the pump is built from
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pump_fixture.hpp"
#include "support/anopt_frames.hpp"

namespace talo::testing {
namespace {

using detail::BridgePump;
using detail::MonotonicClock;
using platform::SocketOwner;
using platform::UdpEndpoint;
using platform::UdpReceiverKind;
using platform::UdpReceiverLook;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr UdpReceiverLook kNobody{UdpReceiverKind::nobody, 0};
// A default-constructed look has to mean unknown, which the expected receiver lists below rely on.
constexpr UdpReceiverLook kUnknown{};
// The key tells one receiving socket from another, so going from key 7 to key 8 counts as a new
// answer although both are receiving.
constexpr UdpReceiverLook receiving(std::uint64_t socket_key) {
    return {UdpReceiverKind::receiving, socket_key};
}

// A socket table that answers from a script, one answer a look (the last one again once the
// script has run out; unknown without a script), and names the owners of the sockets it found.
struct ScriptedTable {
    // Entry n answers look n; the script is not used up, only indexed by the number of looks so
    // far.
    std::vector<UdpReceiverLook> answers;
    std::map<std::uint64_t, SocketOwner> owners;
    std::vector<std::pair<UdpEndpoint, UdpEndpoint>> looks;  // target, own
    int owner_asks = 0;

    // The lambdas hold a pointer to this table, so it must stay where it is and outlive any pump
    // that uses them. Assigning a fresh ScriptedTable to the same object is fine, as the address
    // stays the same.
    detail::UdpReceiverLookups lookups() {
        return {
            .look =
                [this](const UdpEndpoint& target, const UdpEndpoint& own) {
                    looks.emplace_back(target, own);
                    // The look was appended just above, so the size is at least 1 and the index
                    // cannot go below zero. With two answers, look 1 reads index 0, and looks 2, 3
                    // and later read index 1.
                    return answers.empty() ? kUnknown
                                           : answers.at(std::min(looks.size(), answers.size()) - 1);
                },
            .owner =
                [this](const UdpReceiverLook& look) {
                    ++owner_asks;
                    // A key without an entry gets an empty owner here, with neither program nor
                    // pid.
                    return owners[look.socket_key];
                },
        };
    }
};

// The pump on loopback with a scripted socket table, its clock driven by the test.
class VantorelEnd : public PumpOnLoopback {
protected:
    VantorelEnd() {
        config.status_handler = [this](const RunReport& report) {
            // Reports are a variant that also carries other kinds; only the periodic statuses are
            // kept.
            if (const auto* status = std::get_if<BridgeStatus>(&report)) {
                statuses.push_back(*status);
            }
        };
        // Both settings are dereferenced, so the base fixture must have filled in host and port by
        // now.
        peer = UdpEndpoint{*config.udp_peer_host, *config.udp_peer_port};
    }

    // Hands the pump the test's start time as well as the table, so the times passed later as
    // start plus some seconds are on the pump's own scale.
    BridgePump pump_with_table(detail::Peer at) {
        return BridgePump(bridge, *adapter, config, std::move(at), start, table.lookups());
    }

    // Picks out the receiver lines by their prefix, so other things the pump logs cannot upset the
    // comparisons.
    std::vector<std::string> vantorel_lines() const {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.starts_with("Vantorel "); });
        return found;
    }

    std::vector<VantorelReceiver> receivers() const {
        std::vector<VantorelReceiver> found;
        for (const auto& status : statuses) {
            found.push_back(status.vantorel);
        }
        return found;
    }

    std::string port() const { return std::to_string(peer.port); }
    std::string nobody_line() const {
        return "Vantorel 接收端口 127.0.0.1:" + port() +
               " 没有程序在接收；请检查 Vantorel 的 UDP 设置（本地端口应为 " + port() +
               "）以及 Vantorel 是否已打开";
    }
    // The owner is the complete bracketed suffix, or empty when no program name is known.
    std::string receiving_line(const std::string& owner) const {
        return "Vantorel 接收端口 127.0.0.1:" + port() + " 已有程序接收" + owner;
    }

    // The clock's epoch, used as a fixed zero. Declared before the members and pumps that count
    // from it.
    const MonotonicClock::time_point start{};
    UdpEndpoint peer;
    ScriptedTable table;
    std::vector<BridgeStatus> statuses;
};

// Nine looks give five lines. Unknown is silent, the first nobody is logged and its repeat is not,
// key 7 is logged once, unknown is silent again, and then key 7, key 8 and nobody are each logged
// as changes.
TEST_F(VantorelEnd, ALineWhenTheAnswerChangesAndOnlyThen) {
    table.answers = {kUnknown, kNobody,      kNobody,      receiving(7), receiving(7),
                     kUnknown, receiving(7), receiving(8), kNobody};
    table.owners[7] = SocketOwner{.program = "python3", .pid = 4242};
    table.owners[8] = SocketOwner{.program = "Vantorel.exe", .pid = 5150};
    auto pump = pump_with_table(peer);
    // One call a second takes one script entry: second 1 reads answers[0], second 9 reads
    // answers[8].
    for (std::size_t second = 1; second <= table.answers.size(); ++second) {
        pump.log_periodic_stats(start + seconds(second));
    }

    EXPECT_EQ(vantorel_lines(), (std::vector<std::string>{
                                    nobody_line(),
                                    receiving_line("（python3，PID 4242）"),
                                    // after an unknown answer the known one is news again
                                    receiving_line("（python3，PID 4242）"),
                                    // another socket receives
                                    receiving_line("（Vantorel.exe，PID 5150）"),
                                    nobody_line(),
                                }));
    // Looks 4, 7 and 8 bring a changed receiving answer. Look 5 repeats key 7, and a look that
    // finds nobody has no owner to ask for.
    EXPECT_EQ(table.owner_asks, 3) << "the owner is looked up only when the answer changed";
    using enum VantorelReceiver;
    // Unlike the log, the status repeats the answer of each look, unchanged and unknown ones
    // included.
    EXPECT_EQ(receivers(),
              (std::vector<VantorelReceiver>{unknown, nobody, nobody, receiving, receiving, unknown,
                                             receiving, receiving, nobody}));
    // front() on an empty vector is undefined, so the test must stop here if no look was made.
    ASSERT_FALSE(table.looks.empty());
    EXPECT_EQ(table.looks.front().first, peer);
    EXPECT_EQ(table.looks.front().second, bridge.local_address()) << "the bridge's own socket";
}

// A pid is shown only next to a program name; alone it is left out, and the line ends without
// brackets.
TEST_F(VantorelEnd, TheOwnerIsNamedAsFarAsTheSystemTells) {
    struct OwnerCase {
        const char* program;  // nullptr: not told
        std::optional<std::uint32_t> pid;
        std::string shown;
    };
    const OwnerCase cases[] = {
        {"Vantorel.exe", 4242, "（Vantorel.exe，PID 4242）"},
        {"Vantorel.exe", std::nullopt, "（Vantorel.exe）"},
        {nullptr, 4242, ""},
        {nullptr, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        lines.clear();
        // Also clears the recorded looks. Otherwise the look count would carry over from the case
        // before.
        table = ScriptedTable{};
        table.answers = {receiving(1)};
        table.owners[1].pid = c.pid;
        if (c.program != nullptr) {
            table.owners[1].program = c.program;
        }
        // Each case needs its own pump: one that had already logged key 1 would see no change and
        // stay silent.
        auto pump = pump_with_table(peer);
        pump.log_periodic_stats(start + seconds(1));
        EXPECT_EQ(vantorel_lines(), std::vector<std::string>{receiving_line(c.shown)}) << c.shown;
    }
}

// The first look logs at once; a resume after a gap remembers the answer.
TEST_F(VantorelEnd, TheAnswerIsKeptAcrossAGap) {
    table.answers = {receiving(7)};
    table.owners[7] = SocketOwner{.program = "Vantorel.exe", .pid = 4242};
    auto pump = pump_with_table(peer);
    pump.log_periodic_stats(start + seconds(1));
    pump.restart_after_gap(start + seconds(5));
    pump.log_periodic_stats(start + seconds(6));
    // The table was asked again after the gap, yet only one line came out, so the pump still knew
    // the earlier answer.
    EXPECT_EQ(table.looks.size(), 2U);
    EXPECT_EQ(vantorel_lines(),
              std::vector<std::string>{receiving_line("（Vantorel.exe，PID 4242）")});
}

TEST_F(VantorelEnd, APeerOffThisMachineOrNoneIsNeverLookedUp) {
    // Scripted so that a look would show up as a logged line, not just as an entry in looks.
    table.answers = {kNobody};
    {
        auto pump = pump_with_table(std::nullopt);
        pump.log_periodic_stats(start + seconds(1));
    }
    config.udp_peer_host = "192.168.1.20";
    {
        auto pump = pump_with_table(UdpEndpoint{"192.168.1.20", 9001});
        pump.log_periodic_stats(start + seconds(1));
    }
    EXPECT_TRUE(table.looks.empty());
    EXPECT_TRUE(vantorel_lines().empty());
    // One status from each of the two pumps; without a look the receiver stays unknown.
    EXPECT_EQ(receivers(), (std::vector{VantorelReceiver::unknown, VantorelReceiver::unknown}));
}

// A datagram counts as unreceived when the latest look before it found nobody. Of 2 + 3 + 4 = 9
// sent, only the middle 3 qualify: the first 2 precede any look, and the last 4 follow the one
// that found key 3.
TEST_F(VantorelEnd, DatagramsSentWhileNobodyReceivesAreCounted) {
    table.answers = {kNobody, receiving(3)};
    auto pump = pump_with_table(peer);
    const auto send_telemetry = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            module.push_rx(CanFdFrame(0x790, anopt_frame(0xF1, Bytes(10, 0x42))));
        }
        // service_can returns true while there is more to do, so this relays all the queued frames
        // before the next look.
        while (pump.service_can()) {
        }
    };
    send_telemetry(2);  // before any look: not known to go unreceived
    pump.log_periodic_stats(start + seconds(1));
    send_telemetry(3);
    pump.log_periodic_stats(start + seconds(2));
    send_telemetry(4);
    pump.log_periodic_stats(start + seconds(3));

    EXPECT_EQ(pump.stats().udp_tx_packets, 9U);
    EXPECT_EQ(pump.stats().udp_tx_unreceived, 3U);
    ASSERT_EQ(statuses.size(), 3U);
    EXPECT_EQ(statuses[0].datagrams_unreceived, 0U);
    // The count is a running total, so it stays at 3 after a receiver has appeared.
    EXPECT_EQ(statuses[2].datagrams_unreceived, 3U);
}

// The time heard is that of the stats call following service_udp, not of the socket read: 2.0 -
// 1.5 = 0.5 and 3.5 - 2.25 = 1.25. Both are exact in binary, so plain equality works.
TEST_F(VantorelEnd, TimeSinceTheLastDatagramFromThePeer) {
    auto pump = pump_with_table(peer);
    pump.log_periodic_stats(start + seconds(1));
    send_from_host({1});
    pump.service_udp();
    pump.log_periodic_stats(start + milliseconds(1500));  // the pass that took it
    pump.log_periodic_stats(start + seconds(2));
    send_from_host(Bytes(5000, 0x11));  // too long: dropped, but it came from the peer
    pump.service_udp();
    pump.log_periodic_stats(start + milliseconds(2250));
    pump.log_periodic_stats(start + milliseconds(3500));

    // Five calls but three statuses: those at 1.5 s and 2.25 s come less than a second after the
    // last status and only note the time.
    ASSERT_EQ(statuses.size(), 3U);
    EXPECT_EQ(statuses[0].seconds_since_vantorel, std::nullopt) << "none came yet";
    EXPECT_EQ(statuses[1].seconds_since_vantorel, 0.5);
    EXPECT_EQ(statuses[2].seconds_since_vantorel, 1.25);
}

TEST_F(VantorelEnd, ADatagramDroppedWhileWaitingStillCountsAsHeard) {
    auto pump = make_pump();
    send_from_host({1});
    // The wait runs on the real clock, so the moment of arrival is only known to lie between
    // before and after. Asked at after + 2 s, the age is therefore at least 2.0 s and at most 2.0
    // s plus the length of that interval.
    const auto before = MonotonicClock::now();
    pump.drop_datagrams_while_waiting(milliseconds(10));
    const auto after = MonotonicClock::now();
    pump.log_periodic_stats(after + seconds(2));

    ASSERT_EQ(statuses.size(), 1U);
    ASSERT_TRUE(statuses[0].seconds_since_vantorel.has_value());
    EXPECT_GE(*statuses[0].seconds_since_vantorel, 2.0);
    EXPECT_LE(*statuses[0].seconds_since_vantorel,
              2.0 + std::chrono::duration<double>(after - before).count());
}

TEST_F(VantorelEnd, DatagramsFromAnotherHostAreDroppedCountedAndLoggedThinned) {
    config.udp_peer_host = "127.0.0.2";  // the host socket sends from 127.0.0.1
    // The port matches that of the sender and only the address differs, so the port alone must not
    // let a datagram in.
    auto pump = pump_with_table(UdpEndpoint{"127.0.0.2", peer.port});
    for (int i = 0; i < 100; ++i) {
        host.send_to(Bytes(10, 1), bridge.local_address());
    }
    send_from_host(Bytes(10, 1));
    while (pump.service_udp()) {
    }
    pump.log_periodic_stats(start + seconds(1));

    EXPECT_EQ(pump.stats().udp_foreign_datagrams, 101U);
    EXPECT_EQ(pump.stats().udp_rx_packets, 0U);
    EXPECT_TRUE(module.sent().empty());
    const std::string line = "丢弃来自其他地址的 UDP 数据报：发送方 127.0.0.1:" + port() +
                             " 不是上位机 127.0.0.2，未发往 CAN。次数=";
    std::vector<std::string> drops;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(drops),
                 [](const std::string& logged) { return logged.starts_with("丢弃来自"); });
    // The first three drops are logged one by one and then the hundredth; number 101 is counted
    // but leaves no line.
    EXPECT_EQ(drops, (std::vector<std::string>{line + "1", line + "2", line + "3", line + "100"}));
    ASSERT_EQ(statuses.size(), 1U);
    // A foreign datagram goes into both totals, that of other senders and that of all drops, and
    // does not count as hearing from the peer.
    EXPECT_EQ(statuses[0].datagrams_from_others, 101U);
    EXPECT_EQ(statuses[0].datagrams_dropped, 101U);
    EXPECT_EQ(statuses[0].seconds_since_vantorel, std::nullopt) << "none came from the peer";
}

}  // namespace
}  // namespace talo::testing
