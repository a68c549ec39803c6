// The controller behind each channel of the virtual box: its state and error counters as
// ZCAN_ReadChannelErrInfo and ZCAN_ReadChannelStatus report them, and a bus with nobody on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "box_fixture.hpp"
#include "loaded_library.hpp"
#include "zcan_sim_control.h"

namespace {

using namespace talo::sim::testing;

// The size of ZCAN_CHANNEL_STATUS, whose layout the raw reads below depend on.
constexpr std::size_t kStatusRecordSize = 12;
constexpr std::uint32_t kWarningBit = 0x02;
constexpr std::uint32_t kPassiveBit = 0x04;

// Wider than the single bytes in the record, so a test can compare them as numbers. The defaulted
// comparison is what EXPECT_EQ uses.
struct Counters {
    unsigned tx = 0;
    unsigned rx = 0;

    bool operator==(const Counters&) const = default;
};

class EachBuildController : public BoxTest, public ::testing::WithParamInterface<Build> {
protected:
    EachBuildController() : BoxTest(GetParam()) {}

    // The counters of ZCAN_ReadChannelStatus, read from the raw record; every other byte is 0.
    Counters counters(void* channel) {
        // The filler shows whether the call wrote the whole record: a byte it skipped would stay
        // 0xEE and fail the check for 0 below.
        Bytes status(kStatusRecordSize, 0xEE);
        EXPECT_EQ(box_.read_channel_status(channel, status.data()), 1U);
        for (const std::size_t other : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}) {
            EXPECT_EQ(status[other], 0) << "byte " << other;
        }
        return {status[7], status[6]};  // transmit counter at 7, receive counter at 6
    }
};

// Runs each TEST_P of this suite once per build. The last argument names the instances zlg and cx
// instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Vendors, EachBuildController, ::testing::Values(kZlgBuild, kCxBuild),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EachBuildController, StateAndCountersShowInBothReadsUntilTheChannelIsReset) {
    struct Case {
        int state;
        unsigned tx;
        unsigned rx;
        std::uint32_t bits;
        Counters shown;
    };
    // The bits follow the state that was set, not the counters: the active case shows none in
    // spite of its high counts. Counters are shown in one byte and stop at 255, so 256, 300 and
    // 1000 all read 255.
    const Case cases[] = {
        {TALO_SIM_BUS_WARNING, 100, 5, kWarningBit, {100, 5}},
        {TALO_SIM_BUS_PASSIVE, 130, 0, kPassiveBit, {130, 0}},
        {TALO_SIM_BUS_OFF, 256, 7, kBusOffBit, {255, 7}},
        {TALO_SIM_BUS_ACTIVE, 300, 1000, 0, {255, 255}},
        {TALO_SIM_BUS_PASSIVE, 0, 140, kPassiveBit, {0, 140}},
    };
    // This bit is set before the channel opens and is expected in every error read of the test,
    // combined with the state's bit: warning reads 0x03, passive 0x05 and bus-off 0x21.
    box_.set_channel_error(0x01);
    // The refused call must leave nothing behind, which the reads after open_channel confirm: no
    // passive bit, and counters at zero.
    EXPECT_EQ(box_.set_bus_state(0, 0, TALO_SIM_BUS_PASSIVE, 128, 0), 0) << "nothing open yet";
    void* channel = open_channel();
    EXPECT_EQ(channel_error(channel), 0x01U) << "a fresh controller is error active";
    EXPECT_EQ(counters(channel), (Counters{0, 0}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(box_.set_bus_state(0, 0, c.state, c.tx, c.rx), 1);
        EXPECT_EQ(channel_error(channel), 0x01U | c.bits);
        EXPECT_EQ(counters(channel), c.shown);
        // Only a bus-off controller refuses to send.
        const auto record = transmit_record(0x123, {1});
        // The active case comes right after bus-off, so it also shows that setting another state
        // lets the channel send again.
        EXPECT_EQ(box_.transmit(channel, record.data(), 1), c.state == TALO_SIM_BUS_OFF ? 0U : 1U);
    }
    EXPECT_EQ(box_.set_bus_state(0, 0, 9, 1, 1), 0) << "no such state";
    EXPECT_EQ(box_.set_bus_state(0, 1, TALO_SIM_BUS_OFF, 1, 1), 0) << "never set up";
    // Still the values of the last case: neither the accepted send nor the two refused calls
    // changed them.
    EXPECT_EQ(counters(channel), (Counters{0, 140}));

    // The bus-off control keeps the receive counter and shows the transmit one at its ceiling.
    box_.set_bus_off(0, 0);
    EXPECT_EQ(channel_error(channel), 0x01U | kBusOffBit);
    EXPECT_EQ(counters(channel), (Counters{255, 140}));

    // The reset clears the controller's state and both counters, but not the 0x01 from
    // set_channel_error, which belongs to the box's settings.
    ASSERT_EQ(box_.reset_can(channel), 1U);
    ASSERT_EQ(box_.start_can(channel), 1U);
    EXPECT_EQ(channel_error(channel), 0x01U);
    EXPECT_EQ(counters(channel), (Counters{0, 0}));

    // Scripts a failure for the next status read. It must return 0 and leave the caller's buffer
    // alone, so the filler has to come back intact.
    box_.set_result_times("ZCAN_ReadChannelStatus", "0", 0, 1);
    Bytes untouched(kStatusRecordSize, 0xEE);
    EXPECT_EQ(box_.read_channel_status(channel, untouched.data()), 0U);
    EXPECT_EQ(untouched, Bytes(kStatusRecordSize, 0xEE));
    EXPECT_EQ(box_.read_channel_status(nullptr, untouched.data()), 0U);
    const auto log = box_.call_log("ZCAN_ReadChannelStatus");
    // Searches for single lines because the log also holds the earlier status reads. The three
    // cover a success, the scripted failure and the null handle.
    for (const char* line :
         {"ZCAN_ReadChannelStatus(dev0/ch0) = 1\n", "ZCAN_ReadChannelStatus(dev0/ch0) = 0\n",
          "ZCAN_ReadChannelStatus(null) = 0\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_P(EachBuildController, EnvironmentBusOffShowsTheCounterAtItsCeiling) {
    // Set before the channel opens, and removed again by clean() in TearDown. With a delay of 0
    // the first read already has to show bus-off.
    set_environment("TALO_SIM_BUS_OFF_AFTER_MS", "0");
    void* channel = open_channel();
    EXPECT_EQ(channel_error(channel), kBusOffBit);
    EXPECT_EQ(counters(channel), (Counters{255, 0}));
}

// A module on another ID still acknowledges what the host sends; with nobody on the bus nothing
// does, and the controller ends error passive at 128 after the first frame.
TEST_P(EachBuildController, NobodyOnTheBusAnswersNothingAndLeavesTheControllerPassive) {
    // The three ways to get no handshake answer. The first leaves a module on the bus that
    // acknowledges frames; the other two leave nobody there.
    enum class Way { other_module_id, control, environment };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"module on another ID", Way::other_module_id},
        {"nobody, by the control function", Way::control},
        {"nobody, by the environment", Way::environment},
    };
    const Bytes handshake{0xAB, 0x01, 0x01, 0xFB};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test body, so SetUp runs just once. Without this call the module ID,
        // the control setting and the transmitted count would carry over to the next case.
        clean();
        switch (c.way) {
            case Way::other_module_id:
                box_.set_module_id(5);
                break;
            case Way::control:
                box_.set_nobody_on_bus(1);
                break;
            case Way::environment:
                set_environment("TALO_SIM_NOBODY_ON_BUS", "1");
                break;
        }
        const bool nobody = c.way != Way::other_module_id;
        void* channel = open_channel();
        EXPECT_EQ(channel_error(channel), 0U) << "nothing sent yet";
        EXPECT_EQ(counters(channel), (Counters{0, 0}));

        for (int i = 0; i < 3; ++i) {
            // The echo flag asks for each sent frame to come back, which tells a frame that was
            // acknowledged from one that was merely taken.
            send(channel, 0x791, handshake, kBrs | kEcho);
        }
        EXPECT_EQ(box_.transmitted_count(), 3U) << "the box takes the frames either way";
        // Echoes are expected from the zlg build alone, and only if somebody acknowledged the
        // frames: 3 there, 0 on cx or on an empty bus.
        const auto echoes = build_.zlg && !nobody ? 3U : 0U;
        // A capacity of 16 leaves room beyond the 3 echoes, so an unwanted handshake answer would
        // raise the count and fail the check.
        EXPECT_EQ(receive(channel, 100, 16).size(), echoes) << "no handshake answer";
        EXPECT_EQ(box_.module_on_canfd(0, 0), 0);
        // Three unacknowledged frames leave the counter at 128, the same as one would; it does not
        // climb further towards bus-off.
        EXPECT_EQ(channel_error(channel), nobody ? kPassiveBit : 0U);
        EXPECT_EQ(counters(channel), (nobody ? Counters{128, 0} : Counters{0, 0}));

        talo_sim_frame queued{};
        // This is kCanErrFlag with identifier 0. The other fields of the frame stay zero.
        queued.can_id = 0x20000000;
        ASSERT_EQ(box_.queue_receive(&queued), 1);
        const auto got = receive(channel, 0);
        ASSERT_EQ(got.size(), 1U) << "queued records still come";
        EXPECT_EQ(got[0].can_id, 0x20000000U);
    }

    // A module that leaves the bus stops its telemetry; a counter above 128 stays; the module
    // back on the bus streams and hears again, and only a reset clears the counters.
    clean();
    // Comes after clean(), which would undo it, and before pairing, so the module streams at this
    // rate once it is on CAN FD.
    box_.set_telemetry_hz(1000);
    void* channel = paired_channel();
    box_.set_nobody_on_bus(1);
    // Discards telemetry queued while the module was still on the bus; otherwise the check for
    // silence below would find those old frames.
    drain(channel);
    EXPECT_TRUE(receive(channel, 100).empty()) << "no telemetry";
    // Starts above 128 and in the warning state, so the next unacknowledged send shows two things:
    // the state moves to passive, and the counter keeps its 200 instead of being set to 128.
    ASSERT_EQ(box_.set_bus_state(0, 0, TALO_SIM_BUS_WARNING, 200, 3), 1);
    send(channel, 0x791, {0xAB, 0x00, 0x01, 0xFB});
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1) << "the release went unheard";
    EXPECT_EQ(counters(channel), (Counters{200, 3}));
    EXPECT_EQ(channel_error(channel), kPassiveBit);

    box_.set_nobody_on_bus(0);
    EXPECT_FALSE(receive(channel, 2000).empty()) << "telemetry again";
    // The same release frame as before, now heard: the module leaves CAN FD. The successful send
    // does not bring the controller back from passive.
    send(channel, 0x791, {0xAB, 0x00, 0x01, 0xFB});
    EXPECT_EQ(box_.module_on_canfd(0, 0), 0);
    EXPECT_EQ(channel_error(channel), kPassiveBit);
    ASSERT_EQ(box_.reset_can(channel), 1U);
    EXPECT_EQ(counters(channel), (Counters{0, 0}));
}

}  // namespace
