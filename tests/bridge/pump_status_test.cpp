#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "transport/bus_load.hpp"
#include "pump_fixture.hpp"
#include "support/anopt_frames.hpp"

namespace talo::testing {
namespace {

using detail::BridgePump;
using detail::MonotonicClock;
using std::chrono::seconds;

std::vector<std::string> state_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.starts_with("CAN 总线状态: ")) {
            found.push_back(line);
        }
    }
    return found;
}

// A line when the state becomes another known one: not each second, not for counters alone, and
// not for a read that could not tell.
TEST_F(PumpOnLoopback, StateLineWhenTheStateChanges) {
    const auto start = MonotonicClock::time_point{};
    BridgePump pump(bridge, *adapter, config, std::nullopt, start, lookups);
    const std::optional<BusState> reads[] = {
        std::nullopt,
        BusState{BusStateKind::active, 0, 0},
        BusState{BusStateKind::active, 0, 0},
        BusState{BusStateKind::active, 5, 1},
        BusState{BusStateKind::passive, 128, 0},
        std::nullopt,
        BusState{BusStateKind::passive, 128, 0},
        BusState{BusStateKind::bus_off},
        BusState{BusStateKind::active},
    };
    int second = 0;
    for (const auto& read : reads) {
        module.set_bus_state(read.value_or(BusState{}));
        pump.log_periodic_stats(start + seconds(++second));
    }
    EXPECT_EQ(state_lines(lines), (std::vector<std::string>{
                                      "CAN 总线状态: 正常 发送错误计数=0 接收错误计数=0",
                                      "CAN 总线状态: 错误被动 发送错误计数=128 接收错误计数=0",
                                      "CAN 总线状态: 总线关闭",
                                      "CAN 总线状态: 正常",
                                  }));
}

TEST_F(PumpOnLoopback, StatusEachSecondWithLoadRatesAndCounts) {
    std::vector<BridgeStatus> reports;
    config.status_handler = [&](const RunReport& report) {
        if (const auto* status = std::get_if<BridgeStatus>(&report)) {
            reports.push_back(*status);
        }
    };
    const auto start = MonotonicClock::time_point{};
    BridgePump pump(bridge, *adapter, config, std::nullopt, start, lookups);
    module.set_bus_state(BusState{BusStateKind::warning, 100, 3});

    // Over 2 s: two frames from the module before the host is known, then 100 bytes from the
    // host (a 64-, a 32- and a 4-byte frame), and 3 error frames.
    const Bytes telemetry = anopt_frame(0xF1, Bytes(20, 0x42));
    module.push_rx(CanFdFrame(0x790, telemetry));
    module.push_rx(CanFdFrame(0x790, telemetry));
    pump.service_can();
    send_from_host(Bytes(100, 0x55));
    pump.service_udp();
    module.add_error_frames(3);
    pump.log_periodic_stats(start + seconds(2));

    const FrameTimer timer(config.bus.nominal_bitrate, config.bus.data_bitrate);
    double busy = 2 * timer.seconds(CanFdFrame(0x790, telemetry));
    for (const auto& frame : module.sent()) {
        busy += timer.seconds(frame);
    }
    ASSERT_EQ(reports.size(), 1U);
    const BridgeStatus& first = reports.front();
    EXPECT_EQ(first.bus, (BusState{BusStateKind::warning, 100, 3}));
    EXPECT_NEAR(first.bus_load_percent, busy / 2 * 100, 1e-9);
    EXPECT_EQ(first.can_rx_per_second, 1);
    EXPECT_EQ(first.can_tx_per_second, 2);  // 3 frames in 2 s, halves to even
    EXPECT_EQ(first.udp_rx_per_second, 0);  // 1 in 2 s
    EXPECT_EQ(first.can_error_frames, 3U);
    EXPECT_EQ(first.datagrams_dropped, 2U);  // the module's frames, no host known

    // The adapter opened again counts its error frames anew; the run's count goes on.
    adapter->close();
    adapter->open(config.bus);
    module.add_error_frames(2);
    pump.log_periodic_stats(start + seconds(3));
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports.back().can_error_frames, 5U);
    EXPECT_EQ(reports.back().bus_load_percent, 0.0);
    EXPECT_EQ(reports.back().can_tx_per_second, 0);
}

}  // namespace
}  // namespace talo::testing
