/*
 * Drives the pump between a loopback UDP socket and an in-memory CAN FD module, and compares the
 * bytes at both ends, the counters and the log lines. Host datagrams are cut into CAN FD frames,
 * and module frames are joined back into ANO frames that leave as one datagram each. Most tests
 * call the service methods by hand on the test's own thread, so they decide when a pass happens.
 * The PumpRunning tests start the pump in the background and read its counters from finish().
 * Settings in the shared config are changed before the pump is made.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <future>
#include <thread>

#include "bridge/pump.hpp"
#include "pump_fixture.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"

namespace talo {
namespace {

using detail::BridgePump;
using platform::UdpEndpoint;
using platform::UdpSocket;
using testing::anopt_frame;
using testing::MemoryModule;
using testing::PumpOnLoopback;
using testing::PumpRunning;

// Each step takes the largest CAN FD length that still fits in what is left. For 63 bytes that is
// 48, then 12 of the remaining 15, then 3, so no frame carries padding.
TEST(PayloadLadder, ChunksUseTheLargestLengthThatFits) {
    struct LadderCase {
        std::size_t length;
        std::vector<std::size_t> chunks;
    };
    const LadderCase ladder[] = {
        {1, {1}},
        {8, {8}},
        {9, {8, 1}},
        {15, {12, 3}},
        {63, {48, 12, 3}},
        {65, {64, 1}},
        {100, {64, 32, 4}},
        {200, {64, 64, 64, 8}},
        {4096, std::vector<std::size_t>(64, 64)},
    };
    for (const auto& c : ladder) {
        MemoryModule module;
        auto adapter = module.make_adapter();
        adapter->open({});
        detail::BridgeStats stats;
        const UdpBridgeConfig config;
        Bytes payload(c.length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // The value wraps at 256, so neighbouring 64-byte chunks differ and swapping them
            // would show in the joined bytes, even for the 4096-byte payload.
            payload[i] = static_cast<std::uint8_t>(i);
        }
        detail::send_bytes_to_can(*adapter, config, stats, payload);

        std::vector<std::size_t> chunks;
        Bytes joined;
        for (const auto& frame : module.sent()) {
            // The config is a default one, so this also pins the default identifier for frames
            // towards the module.
            EXPECT_EQ(frame.arbitration_id(), 0x791U);
            EXPECT_TRUE(frame.is_fd());
            EXPECT_TRUE(frame.bitrate_switch());
            chunks.push_back(frame.data().size());
            joined.insert(joined.end(), frame.data().begin(), frame.data().end());
        }
        EXPECT_EQ(chunks, c.chunks) << c.length;
        EXPECT_EQ(joined, payload);
        EXPECT_EQ(stats.can_tx_frames, c.chunks.size());
        EXPECT_EQ(stats.can_tx_bytes, c.length);
    }
}

// The length is signed, so a caller that subtracts too much arrives here with a negative number
// and gets the same exception as for zero, with the number in its text.
TEST(PayloadLadder, RefusesNothingLeft) {
    for (const std::int64_t remaining : {0, -3}) {
        try {
            select_canfd_payload_len(remaining);
            // Reached only when nothing was thrown; an exception of another type escapes the
            // handler and fails the test as well.
            ADD_FAILURE() << remaining;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "剩余长度必须为正数: " + std::to_string(remaining));
        }
    }
}

TEST_F(PumpOnLoopback, DatagramLeavesAsLadderFramesInOrder) {
    auto pump = make_pump();
    Bytes datagram(100);
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        // Seven shares no factor with 256, so all 100 bytes differ and a slice taken at a wrong
        // offset cannot match.
        datagram[i] = static_cast<std::uint8_t>(i * 7);
    }
    send_from_host(datagram);
    send_from_host({});
    // One pass reads both datagrams, the 100-byte one leaving as 64 + 32 + 4.
    pump.service_udp();

    const auto sent = module.sent();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_TRUE(std::ranges::equal(sent[0].data(), std::span(datagram).first(64)));
    EXPECT_TRUE(std::ranges::equal(sent[1].data(), std::span(datagram).subspan(64, 32)));
    EXPECT_TRUE(std::ranges::equal(sent[2].data(), std::span(datagram).subspan(96)));
    EXPECT_EQ(pump.stats().udp_rx_packets, 2U);  // the empty one counts and sends nothing
    EXPECT_EQ(pump.stats().udp_rx_bytes, 100U);
    EXPECT_TRUE(lines.empty());  // a known peer is never logged
}

TEST_F(PumpOnLoopback, EachCompleteAnoFrameArrivesAsOneDatagram) {
    auto pump = make_pump();
    const Bytes first = anopt_frame(0x01, Bytes(40, 0x11));
    const Bytes second = anopt_frame(0xF1, Bytes{0xAB, 0xAB, 0x02});
    const Bytes third = anopt_frame(0xF1, Bytes(127, 0xAB));
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());
    // Cutting at 48 bytes ignores where the ANO frames begin and end, so the pump has to carry a
    // partial frame over from one CAN frame to the next, and may find the end of one and the start
    // of another in the same CAN frame.
    module.push_stream(stream, 48);
    module.push_rx(CanFdFrame(0x123, Bytes{1, 2, 3}));  // another identifier: ignored
    // A pass takes a bounded number of frames, so the queue is drained in a loop.
    while (module.rx_pending() > 0) {
        pump.service_can();
    }

    EXPECT_EQ(host_datagrams(), (std::vector<Bytes>{first, second, third}));
    EXPECT_EQ(pump.stats().anopt_frames_to_udp, 3U);
    EXPECT_EQ(pump.stats().udp_tx_bytes, stream.size());
    EXPECT_EQ(pump.stats().can_rx_bytes, stream.size());
    // Rounds up, since the last piece may be shorter: 49 bytes would take (49 + 47) / 48 = 2
    // frames. The frame with the other identifier is in neither receive counter.
    EXPECT_EQ(pump.stats().can_rx_frames, (stream.size() + 47) / 48);
}

TEST_F(PumpOnLoopback, WithoutPeerDroppedFramesAreLoggedThinnedWithTheirCount) {
    // With no peer configured and no datagram from the host to learn one from, the pump has
    // nowhere to send for the whole test.
    config.udp_peer_host.reset();
    auto pump = make_pump(std::nullopt);
    Bytes two = anopt_frame(0x01, {});
    const Bytes other = anopt_frame(0x02, {9});
    two.insert(two.end(), other.begin(), other.end());
    // Each CAN frame holds two ANO frames, and drops are counted per ANO frame: 125 frames make
    // 250 drops. The first CAN frame alone yields the lines for counts 1 and 2.
    for (int i = 0; i < 125; ++i) {
        module.push_rx(CanFdFrame(0x790, two));
        pump.service_can();
    }
    EXPECT_EQ(pump.stats().dropped_anopt_frames, 250U);
    const std::string line = "已收到完整 ANO 帧，但尚未知道上位机 UDP 地址，丢弃本帧。次数=";
    EXPECT_EQ(lines, (std::vector<std::string>{line + "1", line + "2", line + "3", line + "100",
                                               line + "200"}));
    EXPECT_TRUE(host_datagrams().empty());
}

TEST_F(PumpOnLoopback, OversizeDatagramIsDroppedWholeCountedAndLogged) {
    auto pump = make_pump();
    // 4097 is one byte over the limit, and 65507 is the largest payload a UDP datagram over IPv4
    // can carry.
    for (const std::size_t size : {4097UL, 5000UL, 65507UL}) {  // the 1st to 3rd: all logged
        // Lines and sent frames start empty in each round while the pump's counters run on, hence
        // the count taken before sending.
        lines.clear();
        module.clear_sent();
        const auto dropped_before = pump.stats().udp_oversize_datagrams;
        send_from_host(Bytes(size, 0x5A));
        const Bytes next = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        send_from_host(next);
        // A true result means datagrams may still be waiting, so passes repeat until one reports
        // the socket drained.
        while (pump.service_udp()) {
        }

        EXPECT_EQ(pump.stats().udp_oversize_datagrams, dropped_before + 1) << size;
        const auto sent = module.sent();
        ASSERT_EQ(sent.size(), 2U) << size;  // only the next datagram, whole: 8 + 1
        EXPECT_TRUE(std::ranges::equal(sent[0].data(), Bytes(next.begin(), next.begin() + 8)));
        EXPECT_TRUE(std::ranges::equal(sent[1].data(), Bytes{9}));
        ASSERT_EQ(lines.size(), 1U) << size;
        EXPECT_EQ(lines[0], "丢弃超长 UDP 数据报: 长度=" + std::to_string(size) +
                                " 字节，上限=4096 字节，整包未发往 CAN，桥接继续运行。次数=" +
                                std::to_string(dropped_before + 1));
    }
    EXPECT_EQ(pump.stats().udp_rx_packets, 3U);  // the dropped ones are not received datagrams
}

TEST_F(PumpOnLoopback, OnePassTakesABoundedBatchOfDatagrams) {
    auto pump = make_pump();
    for (int i = 0; i < detail::UDP_BATCH_DATAGRAMS + 4; ++i) {
        // One byte makes one frame, so it is the limit on datagrams that ends the pass here, not
        // the one on frames.
        send_from_host({static_cast<std::uint8_t>(i)});
    }
    EXPECT_TRUE(pump.service_udp());
    EXPECT_EQ(pump.stats().udp_rx_packets, static_cast<std::uint64_t>(detail::UDP_BATCH_DATAGRAMS));
    // The second pass takes the remaining four and returns false because it emptied the socket,
    // although it did work.
    EXPECT_FALSE(pump.service_udp());
    EXPECT_EQ(pump.stats().udp_rx_packets,
              static_cast<std::uint64_t>(detail::UDP_BATCH_DATAGRAMS + 4));
    // In order, each datagram whole.
    const auto sent = module.sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(std::ranges::equal(sent[i].data(), Bytes{static_cast<std::uint8_t>(i)}));
    }
}

// Long datagrams end a pass by their frames, so that a bus whose queue is full, where every frame
// waits for its turn, never keeps the module's frames unread for long; a datagram is never split.
TEST_F(PumpOnLoopback, OnePassHandsABoundedBatchOfFramesToTheBus) {
    auto pump = make_pump();
    const Bytes datagram(1024, 0x55);  // 16 frames of 64 bytes
    for (int i = 0; i < 6; ++i) {
        send_from_host(datagram);
    }
    // Four datagrams of 16 frames reach the limit of 64 frames, which ends the pass with two
    // datagrams unread. The next pass sends their 32 frames and drains the socket.
    EXPECT_TRUE(pump.service_udp());
    EXPECT_EQ(pump.stats().udp_rx_packets, 4U);
    EXPECT_EQ(pump.stats().can_tx_frames, detail::UDP_BATCH_FRAMES);
    EXPECT_FALSE(pump.service_udp());
    EXPECT_EQ(pump.stats().udp_rx_packets, 6U);
    EXPECT_EQ(module.sent().size(), 6U * 16U);
}

TEST_F(PumpOnLoopback, PeerRulesForTheFourCombinations) {
    const int host_port = host.local_address().port;
    const std::string learned = "已学习上位机 UDP 地址: 127.0.0.1:" + std::to_string(host_port);
    const std::string confirmed =
        "已确认上位机 IP 127.0.0.1，CANFD 返回固定发送到 127.0.0.1:9555；UDP 源端口 " +
        std::to_string(host_port) + " 仅用于发送，不作为回传端口";
    struct PeerCase {
        std::optional<std::string> peer_host;
        std::optional<int> peer_port;
        std::vector<std::string> lines_after_two_datagrams;
        UdpEndpoint peer;
    };
    const PeerCase cases[] = {
        {std::nullopt, 9555, {confirmed}, {"127.0.0.1", 9555}},
        {"10.9.9.9", std::nullopt, {learned}, {"127.0.0.1", host_port}},
        {std::nullopt, std::nullopt, {learned, learned}, {"127.0.0.1", host_port}},
    };
    for (const auto& c : cases) {
        lines.clear();
        config.udp_peer_host = c.peer_host;
        config.udp_peer_port = c.peer_port;
        // A new pump for each case, made after the config is set, so that a peer learned in one
        // case cannot carry over into the next.
        auto pump = make_pump(std::nullopt);
        send_from_host({1});
        send_from_host({2});
        pump.service_udp();
        EXPECT_EQ(lines, c.lines_after_two_datagrams);
        ASSERT_TRUE(pump.peer().has_value());
        EXPECT_EQ(*pump.peer(), c.peer);
        EXPECT_EQ(pump.stats().udp_rx_packets, 2U);
    }
}

TEST_F(PumpOnLoopback, StopBeforeFirstPassRunsNoPass) {
    auto pump = make_pump();
    send_from_host({1, 2, 3});
    int checks = 0;
    // The predicate is true at its first call, which shows that run() asks before it does any
    // work; the datagram stays in the socket.
    pump.run([&] { return ++checks >= 1; });
    EXPECT_EQ(pump.stats().udp_rx_packets, 0U);

    int passes = 0;
    // False at the first two checks and true at the third. The datagram left over from the first
    // run is read now, so the same pump can be run again.
    pump.run([&] { return passes++ == 2; });
    EXPECT_EQ(pump.stats().udp_rx_packets, 1U);
}

TEST(UdpResets, OnlyFirstThreeAndEveryHundredthAreLogged) {
    std::vector<std::string> lines;
    UdpBridgeConfig config;
    config.log_handler = [&lines](const std::string& line) { lines.push_back(line); };
    detail::BridgeStats stats;
    const std::system_error reset(std::make_error_code(std::errc::connection_reset), "recvfrom");
    for (int i = 0; i < 250; ++i) {
        // Event n has index n - 1, so the 1st is a receive, while the 100th and 200th have odd
        // indexes and are sends. Both kinds share one counter.
        detail::record_udp_reset(config, stats, i % 2 == 0 ? "接收" : "发送", reset);
    }
    EXPECT_EQ(stats.udp_reset_events, 250U);
    ASSERT_EQ(lines.size(), 5U);
    // The text of the system error that follows differs between platforms, so the first line is
    // compared only up to there.
    const std::string head =
        "忽略 Windows UDP 复位事件(接收)，桥接继续运行；通常是 Vantorel UDP "
        "端口暂未打开或刚关闭。次数=1 错误=recvfrom: ";
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    EXPECT_NE(lines[3].find("次数=100 错误="), std::string::npos);
    EXPECT_NE(lines[4].find("(发送)"), std::string::npos);
    EXPECT_NE(lines[4].find("次数=200 错误="), std::string::npos);
    // Only a reset is recognised; another socket error, such as an address in use, must not be
    // taken for one and ignored.
    EXPECT_TRUE(detail::is_udp_connection_reset(reset));
    EXPECT_FALSE(detail::is_udp_connection_reset(
        std::system_error(std::make_error_code(std::errc::address_in_use), "bind")));
}

TEST_F(PumpOnLoopback, OnePassTakesABoundedBatchOfFrames) {
    auto pump = make_pump();
    const Bytes telemetry = anopt_frame(0x01, Bytes(40, 0x11));
    for (int i = 0; i < CAN_BATCH_FRAMES + 5; ++i) {
        module.push_rx(CanFdFrame(0x790, telemetry));
    }
    EXPECT_TRUE(pump.service_can());
    EXPECT_EQ(pump.stats().can_rx_frames, static_cast<std::uint64_t>(CAN_BATCH_FRAMES));
    // The second pass takes the last five frames and still returns true; only the third, which
    // finds nothing, returns false. In this service_can differs from service_udp, which returns
    // false from the pass that drains the socket.
    EXPECT_TRUE(pump.service_can());
    EXPECT_FALSE(pump.service_can());
    EXPECT_EQ(pump.stats().anopt_frames_to_udp, static_cast<std::uint64_t>(CAN_BATCH_FRAMES + 5));
}

TEST_F(PumpOnLoopback, WhileWaitingDatagramsAreReadCountedAndNeverSent) {
    auto pump = make_pump();
    for (int i = 0; i < 5; ++i) {
        send_from_host({static_cast<std::uint8_t>(i)});
    }
    // The call reads the socket for the given time. These datagrams go to a counter of their own
    // and not to the received packets.
    pump.drop_datagrams_while_waiting(std::chrono::milliseconds(10));
    EXPECT_EQ(pump.stats().udp_dropped_while_waiting, 5U);
    EXPECT_EQ(pump.stats().udp_rx_packets, 0U);
    EXPECT_TRUE(module.sent().empty());
    // The socket is left empty, so nothing sent during the wait can reach the bus when relaying
    // resumes.
    EXPECT_FALSE(bridge.readable());
    const std::string logged =
        "等待 CAN 盒恢复期间收到上位机 UDP 数据报，已丢弃，不发往 CAN。次数=";
    EXPECT_EQ(lines, (std::vector<std::string>{logged + "1", logged + "2", logged + "3"}));
}

TEST_F(PumpOnLoopback, RateLineOncePerSecondWithHalvesToEven) {
    // Time is passed in rather than read from a clock, so the intervals are exact and the test
    // does not sleep.
    const auto start = detail::MonotonicClock::time_point{};
    BridgePump pump(bridge, *adapter, config, std::nullopt, start, lookups);
    pump.log_periodic_stats(start + std::chrono::milliseconds(999));
    EXPECT_TRUE(lines.empty());

    // Over 2 s: 5 CAN frames received (2.5/s) and 7 sent (3.5/s), 4 frames dropped.
    for (int i = 0; i < 5; ++i) {
        // Four frames hold a complete ANO frame and the fifth a lone byte, which counts as a
        // received CAN frame but not as a drop.
        module.push_rx(CanFdFrame(0x790, i < 4 ? anopt_frame(0x01, {}) : Bytes{0x00}));
        pump.service_can();
    }
    // A single datagram of 448 bytes becomes seven 64-byte frames. One datagram in 2 s is 0.5/s,
    // which rounds to the even 0.
    send_from_host(Bytes(std::size_t{7} * 64, 0x33));
    pump.service_udp();
    // The drops above logged lines of their own, which are not part of this comparison.
    lines.clear();
    pump.log_periodic_stats(start + std::chrono::seconds(2));
    // Only 500 ms after the last line, so it logs nothing. The call at 3 s logs again, with rates
    // that start from zero while the drop count stays a total.
    pump.log_periodic_stats(start + std::chrono::milliseconds(2500));
    pump.log_periodic_stats(start + std::chrono::seconds(3));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "桥接状态: UDP收=0/s UDP发=0/s CAN收=2/s CAN发=4/s 未连接丢弃=4 UDP复位=0",
                  "桥接状态: UDP收=0/s UDP发=0/s CAN收=0/s CAN发=0/s 未连接丢弃=4 UDP复位=0"}));
}

TEST_F(PumpRunning, AQuietPumpWakesForEitherSide) {
    for (const bool signals : {true, false}) {
        SCOPED_TRACE(signals ? "adapter with a wait handle" : "adapter that can only be polled");
        // The fixture's state lasts across both rounds, so the stop flag and the sent frames are
        // reset before the pump starts again.
        stop = false;
        module.clear_sent();
        module.set_signals_frames(signals);
        start();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it fall asleep

        const Bytes telemetry = anopt_frame(0xF1, Bytes(20, 0x42));
        module.push_rx(CanFdFrame(0x790, telemetry));
        EXPECT_EQ(host_receives(1), std::vector<Bytes>{telemetry});

        host.send_to(Bytes{7, 7, 7}, bridge.local_address());
        // Waits for the frame instead of sleeping; ten seconds is only the bound for a pump that
        // never wakes.
        EXPECT_TRUE(module.wait_until([this] { return module.sent_count() == 1; },
                                      std::chrono::seconds(10)));
        const auto stats = finish();
        EXPECT_EQ(stats.udp_rx_packets, 1U);
        EXPECT_EQ(stats.anopt_frames_to_udp, 1U);
    }
}

TEST_F(PumpRunning, HostFloodNeitherStarvesTheModuleNorDelaysTheStop) {
    std::atomic<bool> flooding{true};
    // The future of std::async waits for its task when destroyed, so the test must not return
    // before flooding is cleared. That is why the checks up to that point are EXPECT and not
    // ASSERT.
    auto flood = std::async(std::launch::async, [&] {
        UdpSocket flooder;
        flooder.bind("127.0.0.1", 0);
        const Bytes datagram(1024, 0x11);
        for (int sent = 1; flooding; ++sent) {
            flooder.send_to(datagram, bridge.local_address());
            if (sent % 256 == 0) {
                module.clear_sent();  // the bus keeps no history this long
            }
        }
    });
    // The flood is on before the pump starts, or a quick pump can be done before it begins.
    for (int i = 0; i < 5000 && !bridge.readable(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    start();
    std::vector<Bytes> expected;
    for (int i = 0; i < 200; ++i) {
        // The index stays below 200 and fits a byte, so all frames differ and a lost or reordered
        // one shows.
        expected.push_back(anopt_frame(0xF1, Bytes{static_cast<std::uint8_t>(i)}));
        module.push_rx(CanFdFrame(0x790, expected.back()));
    }
    EXPECT_EQ(host_receives(expected.size()), expected);

    // The stop ends the loop while the host still floods it.
    const auto stats = finish();
    flooding = false;
    // Rethrows an error from the flooding thread, which would otherwise go unnoticed.
    flood.get();
    EXPECT_GT(stats.udp_rx_packets, 0U);
    EXPECT_EQ(stats.anopt_frames_to_udp, expected.size());
}

}  // namespace
}  // namespace talo
