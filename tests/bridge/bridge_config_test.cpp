/*
 * Checks the bridge's settings struct and the helpers that go with it: the choice of UDP bind
 * address, the routing of a log line and the stop flag. The tests build their own values and call
 * the helpers directly, so no bus is opened and no test relies on another. The log test is the one
 * that touches process-wide state, because it captures stdout while it runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "bridge/bridge_config.hpp"

namespace talo {
namespace {

TEST(UdpBridgeConfig, DefaultsWithOnlyBus) {
    const UdpBridgeConfig config{.bus = BusConfig{.adapter = "zlg"}};
    EXPECT_EQ(config.bus.adapter, "zlg");
    EXPECT_FALSE(config.udp_bind_host.has_value());
    EXPECT_EQ(config.udp_bind_port, 9000);
    EXPECT_FALSE(config.udp_peer_host.has_value());
    EXPECT_EQ(config.udp_peer_port, 9001);
    EXPECT_EQ(config.can_tx_id, 0x791);
    EXPECT_EQ(config.can_rx_id, 0x790);
    EXPECT_EQ(config.can_poll_timeout_ms, 1);
    EXPECT_EQ(config.udp_max_datagram, 4096);
    EXPECT_FALSE(config.verbose);
    EXPECT_EQ(config.module_id, 1);
    EXPECT_TRUE(config.startup_handshake);
    EXPECT_EQ(config.handshake_repeat, 3);
    EXPECT_EQ(config.handshake_interval_ms, 50);
    EXPECT_EQ(config.handshake_timeout_ms, 500);
    EXPECT_FALSE(config.release_usb_on_exit);
    EXPECT_FALSE(config.handshake_only);
    EXPECT_FALSE(config.record_path.has_value());
    EXPECT_EQ(config.stop_event, nullptr);
    EXPECT_FALSE(config.log_handler);
}

// The source leaves both hooks at their empty defaults, so the last two checks show that assigning
// to the copy does not reach back into it.
TEST(UdpBridgeConfig, CopyReplacingHooksKeepsTheRest) {
    const UdpBridgeConfig source{.udp_peer_host = "127.0.0.1", .module_id = 7};
    auto copy = source;
    copy.stop_event = std::make_shared<EventFlag>();
    copy.log_handler = [](const std::string&) {};
    EXPECT_EQ(copy.udp_peer_host, source.udp_peer_host);
    EXPECT_EQ(copy.module_id, 7);
    EXPECT_EQ(source.stop_event, nullptr);
    EXPECT_FALSE(source.log_handler);
}

TEST(UdpBindHostFor, LoopbackOnlyWhereOnlyLoopbackSendersAreServed) {
    struct Case {
        // Absent and empty differ: absent lets the helper decide, while an empty string counts as
        // a given address and comes back unchanged.
        std::optional<std::string> bind_host;
        std::optional<std::string> peer_host;
        std::optional<int> peer_port;
        std::string bound;
    };
    const Case cases[] = {
        // the window, and the console program without --bind-host or --peer-host
        {std::nullopt, "127.0.0.1", 9001, "127.0.0.1"},
        // a peer learnt from senders, a peer elsewhere, no peer port (no sender filter)
        {std::nullopt, std::nullopt, 9001, "0.0.0.0"},
        {std::nullopt, "192.168.1.20", 9001, "0.0.0.0"},
        {std::nullopt, "127.0.0.2", 9001, "0.0.0.0"},
        {std::nullopt, "127.0.0.1", std::nullopt, "0.0.0.0"},
        // a given address wins, even every interface ("0.0.0.0" or empty)
        {"0.0.0.0", "127.0.0.1", 9001, "0.0.0.0"},
        {"", "127.0.0.1", 9001, ""},
        {"10.0.0.2", std::nullopt, 9001, "10.0.0.2"},
        {"127.0.0.1", std::nullopt, std::nullopt, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const UdpBridgeConfig config{.udp_bind_host = c.bind_host,
                                     .udp_peer_host = c.peer_host,
                                     .udp_peer_port = c.peer_port};
        EXPECT_EQ(udp_bind_host_for(config), c.bound)
            << c.bind_host.value_or("(absent)") << " " << c.peer_host.value_or("(absent)") << " "
            << c.peer_port.value_or(0);
    }
}

TEST(Log, RoutesToHookElseStdoutWhenVerboseElseNowhere) {
    std::vector<std::string> lines;
    UdpBridgeConfig config{.verbose = true};
    config.log_handler = [&lines](const std::string& line) { lines.push_back(line); };

    ::testing::internal::CaptureStdout();
    // Verbose is on here too, yet stdout ends up holding just the second line: a hook replaces
    // printing rather than adding to it.
    detail::log(config, "桥接状态: A");
    config.log_handler = nullptr;
    detail::log(config, "printed");
    config.verbose = false;
    detail::log(config, "dropped");
    // This call also ends the capture, so it comes before the expectations.
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(lines, std::vector<std::string>{"桥接状态: A"});
    EXPECT_EQ(printed, "printed\n");
}

TEST(EventFlag, StartsClearAndStaysSet) {
    EventFlag flag;
    EXPECT_FALSE(flag.is_set());
    EXPECT_FALSE(flag.wait_for(std::chrono::milliseconds(1)));
    std::thread setter([&flag] { flag.set(); });
    // Ten seconds is an upper bound, since the wait returns once the flag is set. The thread may
    // also set it before the wait begins, which must give true as well.
    EXPECT_TRUE(flag.wait_for(std::chrono::seconds(10)));
    setter.join();
    // Setting a flag that is already set is allowed and changes nothing.
    flag.set();
    EXPECT_TRUE(flag.is_set());
}

}  // namespace
}  // namespace talo
