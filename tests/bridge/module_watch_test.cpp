/*
 * Checks when the pump reports that the module has gone silent and when it reports it back. Time
 * is passed in by the test, one look per simulated second, so nothing sleeps. Frames and faults
 * are injected through the in-memory module, and the resulting log lines are filtered and
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "pump_fixture.hpp"
#include "transport/errors.hpp"

namespace talo::testing {
namespace {

using detail::BridgePump;
using detail::MonotonicClock;
using std::chrono::seconds;

const std::string kQuiet =
    "模组已 3 秒没有发来数据；如果模组重新上电过，它的调试通道已回到 USB，请重新配对";
const std::string kBack = "模组数据已恢复";

// The pump on loopback looking once a second, its clock driven by the test.
class QuietModule : public PumpOnLoopback {
protected:
    // Seconds count from start, not from the previous look, so tests must pass rising values.
    void look_at(int second) { pump.log_periodic_stats(start + seconds(second)); }
    void looks(int first, int last) {
        for (int second = first; second <= last; ++second) {
            look_at(second);
        }
    }
    void frame_comes() {
        module.push_rx(CanFdFrame(0x790, Bytes{1, 2, 3}));
        pump.service_can();
    }
    // Both expected lines begin with this prefix; the filter keeps the pump's other log lines out
    // of the comparison.
    std::vector<std::string> module_lines() const {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.starts_with("模组"); });
        return found;
    }

    // Declared before pump, whose initialiser reads it.
    const MonotonicClock::time_point start{};
    BridgePump pump{bridge, *adapter, config, std::nullopt, start, lookups};
};

TEST_F(QuietModule, OneLineAfterThreeSecondsOfSilenceFollowingTelemetryAndOneWhenItComesBack) {
    looks(1, 5);
    EXPECT_TRUE(module_lines().empty()) << "no telemetry has flowed yet";

    frame_comes();
    looks(6, 8);
    EXPECT_TRUE(module_lines().empty()) << "quiet for 2 s only";
    // A look that finds the box gone says nothing about the module.
    module.fail_next(MemoryModule::Operation::check_state,
                     std::make_exception_ptr(TransportError("设备离线")));
    // Second 9 is where the silence reaches 3 s, counted from the look at 6. The failed look must
    // not use up the report, which comes at second 10 and is not repeated up to 13.
    EXPECT_THROW(look_at(9), TransportError);
    EXPECT_TRUE(module_lines().empty());
    looks(10, 13);
    EXPECT_EQ(module_lines(), std::vector<std::string>{kQuiet}) << "once";

    frame_comes();
    look_at(14);
    EXPECT_EQ(module_lines(), (std::vector<std::string>{kQuiet, kBack}));

    // Bus-off explains the silence; once the bus is back, the module's silence is news.
    module.set_bus_state(BusState{BusStateKind::bus_off});
    // Six looks without a frame would pass the 3 s limit, yet no line is added while the bus is
    // off.
    looks(15, 20);
    EXPECT_EQ(module_lines().size(), 2U);
    module.set_bus_state(BusState{BusStateKind::active});
    look_at(21);
    EXPECT_EQ(module_lines(), (std::vector<std::string>{kQuiet, kBack, kQuiet}));
}

TEST_F(QuietModule, AResumeAfterAGapCountsTheSilenceAnew) {
    frame_comes();
    look_at(1);
    // Counted from the look at second 1, the line would be due at 4. The restart at 3 moves it to
    // 6.
    pump.restart_after_gap(start + seconds(3));
    looks(4, 5);
    EXPECT_TRUE(module_lines().empty()) << "3 s from the resume, not from the last frame";
    look_at(6);
    EXPECT_EQ(module_lines(), std::vector<std::string>{kQuiet});
}

}  // namespace
}  // namespace talo::testing
