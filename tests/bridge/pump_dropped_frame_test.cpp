// Frames the adapter reads and drops (an extended identifier, a remote or error frame) must not
// hold up the frames queued behind them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bridge/pump.hpp"
#include "pump_fixture.hpp"
#include "support/anopt_frames.hpp"

namespace talo {
namespace {

using testing::anopt_frame;
using testing::PumpOnLoopback;
using testing::PumpRunning;
using Queue = std::vector<std::optional<CanFdFrame>>;

// `dropped` frames the adapter drops, then one frame of telemetry.
Queue dropped_then(int dropped, const CanFdFrame& frame) {
    Queue queue(static_cast<std::size_t>(dropped));
    queue.emplace_back(frame);
    return queue;
}

TEST_F(PumpOnLoopback, DroppedFramesNeitherEndThePassNorEscapeItsBatch) {
    const Bytes telemetry = anopt_frame(0xF1, Bytes(20, 0x42));
    const CanFdFrame frame(0x790, telemetry);
    struct DroppedCase {
        int dropped;
        bool relayed_in_the_first_pass;
    };
    const DroppedCase cases[] = {
        {1, true},
        {5, true},
        {CAN_BATCH_FRAMES - 1, true},
        // A bus full of frames the adapter drops still hands the socket its turn.
        {CAN_BATCH_FRAMES, false},
    };
    for (const auto& c : cases) {
        auto pump = make_pump();
        module.push_rx(dropped_then(c.dropped, frame));
        EXPECT_TRUE(pump.service_can()) << c.dropped;
        EXPECT_EQ(host_datagrams().size(), c.relayed_in_the_first_pass ? 1U : 0U) << c.dropped;
        EXPECT_EQ(module.rx_pending(), c.relayed_in_the_first_pass ? 0U : 1U) << c.dropped;
        if (!c.relayed_in_the_first_pass) {
            EXPECT_TRUE(pump.service_can());
            EXPECT_EQ(host_datagrams(), std::vector<Bytes>{telemetry});
        }
        EXPECT_FALSE(pump.service_can()) << c.dropped;
        EXPECT_EQ(pump.stats().can_rx_frames, 1U) << c.dropped;
    }
}

// The driver's wake-up is an auto-reset event: the wait that saw the extended frame used it up,
// and the telemetry frame behind it signals nothing more. It reaches the host all the same,
// without another frame or datagram to wake the pump.
TEST_F(PumpRunning, FrameBehindADroppedOneNeedsNoFurtherWakeUp) {
    module.set_signal_auto_reset(true);
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it fall asleep

    const Bytes telemetry = anopt_frame(0xF1, Bytes(20, 0x42));
    module.push_rx(dropped_then(1, CanFdFrame(0x790, telemetry)));
    EXPECT_EQ(host_receives(1, 5), std::vector<Bytes>{telemetry});
    EXPECT_EQ(module.rx_pending(), 0U);
    EXPECT_EQ(finish().anopt_frames_to_udp, 1U);
}

}  // namespace
}  // namespace talo
