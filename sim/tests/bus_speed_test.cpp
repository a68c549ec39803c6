// What a real box costs, behind its switches: the cost of a call, the bus's speed with the box's
// transmit queue, the log of the bus, and what ZCAN_TransmitFD and ZCAN_ReceiveFD hand over when
// a test limits them or many records wait. Times are checked as lower bounds only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.hpp"
#include "loaded_library.hpp"
#include "zcan_sim_control.h"

namespace {

using namespace talo::sim::testing;
using namespace std::chrono_literals;

class EachBuildSpeed : public BoxTest, public ::testing::WithParamInterface<Build> {
protected:
    EachBuildSpeed() : BoxTest(GetParam()) {}

    // Records for ZCAN_TransmitFD, one after another in one array.
    static Bytes records(std::size_t count) {
        Bytes all;
        for (std::size_t i = 0; i < count; ++i) {
            // The one data byte is the record's index, so a test can tell which records of the
            // array went out and in what order.
            const auto record = transmit_record(0x123, {static_cast<std::uint8_t>(i)});
            all.insert(all.end(), record.begin(), record.end());
        }
        return all;
    }
};

INSTANTIATE_TEST_SUITE_P(Vendors, EachBuildSpeed, ::testing::Values(kZlgBuild, kCxBuild),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EachBuildSpeed, ACallHoldsItsCallerForTheCostOfACall) {
    set_environment("TALO_SIM_CALL_US", "2000");
    box_.reset();  // read again at the next call
    // The clock is read before the call, so the 2000 microseconds must lie inside the measured
    // span. A null handle answers 0 and costs the same.
    const auto before = Clock::now();
    EXPECT_EQ(box_.is_online(nullptr), 0U);
    EXPECT_GE(Clock::now() - before, 2ms);
}

TEST_P(EachBuildSpeed, AFullTransmitQueueTakesTheFirstFramesThatFit) {
    set_environment("TALO_SIM_BUS_TIMING", "1");
    set_environment("TALO_SIM_TX_QUEUE_FRAMES", "4");
    box_.set_telemetry_hz(0);
    void* channel = open_channel();
    const auto six = records(6);
    // The queue holds 4, so of six frames the first four are taken and the result says how many;
    // the last two are not queued.
    EXPECT_EQ(box_.transmit(channel, six.data(), 6), 4U);
    // With bus timing on, a frame counts as transmitted when it has left the bus, which is some
    // time after the call returned.
    EXPECT_TRUE(eventually([&] { return box_.transmitted_count() == 4; }));
    talo_sim_frame frame{};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(box_.transmitted(i, &frame), 1);
        EXPECT_EQ(frame.data[0], i) << "the first ones of the array, in order";
    }
}

TEST_P(EachBuildSpeed, TransmitLimitsRunInOrderThenCallsWorkNormally) {
    void* channel = open_channel();
    const auto five = records(5);
    // Each limit is a number of frames and the number of calls it lasts for. Of the five calls the
    // first meets the result rule and gives 0, the second is limited to 2, the next two to 0, and
    // the fifth takes all 5, which makes 2 + 5 = 7 transmitted frames.
    box_.limit_transmit(2, 1);
    box_.limit_transmit(0, 2);
    box_.set_result_times("ZCAN_TransmitFD", "", 0, 1);  // a rule's call takes no step
    std::vector<std::uint32_t> taken;
    taken.reserve(5);
    for (int i = 0; i < 5; ++i) {
        taken.push_back(box_.transmit(channel, five.data(), 5));
    }
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{0, 2, 0, 0, 5}));
    EXPECT_EQ(box_.transmitted_count(), 7U);

    box_.limit_transmit(1, 0);  // every later call, until cleared
    EXPECT_EQ(box_.transmit(channel, five.data(), 5), 1U);
    EXPECT_EQ(box_.transmit(channel, five.data(), 5), 1U);
    // Clearing the results ends the limits as well as the result rules.
    box_.clear_results();
    EXPECT_EQ(box_.transmit(channel, five.data(), 5), 5U);
}

TEST_P(EachBuildSpeed, AReceiveHandsOutSeveralRecordsAtOnceInOrder) {
    void* channel = open_channel();
    for (std::uint32_t id = 0x100; id < 0x105; ++id) {
        talo_sim_frame queued{};
        queued.can_id = id;
        ASSERT_EQ(box_.queue_receive(&queued), 1);
    }
    // Five frames wait and four are asked for, so the call returns a full batch and leaves the
    // fifth for the next call.
    const auto got = receive(channel, 0, 4);
    ASSERT_EQ(got.size(), 4U);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].can_id, 0x100 + i);
    }
    EXPECT_EQ(receive(channel, 0, 4).size(), 1U);
}

// At 1000 bit/s a four-byte frame holds the bus for more than 80 ms.
TEST_F(ZlgBox, WithABusSpeedAFrameIsHeardAndAnsweredOnlyOnceItHasLeftTheBus) {
    set_environment("TALO_SIM_BUS_TIMING", "1");
    box_.set_telemetry_hz(0);
    void* device = open_device();
    const auto set_value =
        box_.get<std::uint32_t(void*, const char*, const char*)>("ZCAN_SetValue");
    // Both rates are 1000 bit/s, so the data phase is no faster than the arbitration phase whether
    // or not the frame switches its rate.
    ASSERT_EQ(set_value(device, "0/canfd_abit_baud_rate", "1000"), 1U);
    ASSERT_EQ(set_value(device, "0/canfd_dbit_baud_rate", "1000"), 1U);
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);

    const auto sent = Clock::now();
    send(channel, 0x791, {0xAB, 0x01, 0x01, 0xFB});
    // Both values are taken first and the clock is read after them. If less than 80 ms had passed
    // by then, the frame was still on the bus when they were taken; on a slower run nothing can be
    // concluded and the checks are left out.
    const auto recorded_at_once = box_.transmitted_count();
    const auto on_canfd_at_once = box_.module_on_canfd(0, 0);
    if (Clock::now() - sent < 80ms) {
        EXPECT_EQ(recorded_at_once, 0U);
        EXPECT_EQ(on_canfd_at_once, 0);
    }
    const auto answer = receive(channel, 5000, 1);
    ASSERT_EQ(answer.size(), 1U);
    EXPECT_EQ(answer[0].data, (Bytes{0xAB, 0x81, 0x01, 0xFB}));
    EXPECT_GE(Clock::now() - sent, 160ms) << "the request and the answer each take the bus";
    EXPECT_EQ(box_.transmitted_count(), 1U);
}

TEST_F(ZlgBox, TheBusLogHasALinePerFrameInTheOrderTheyFinished) {
    for (const char* timing : {"0", "1"}) {
        SCOPED_TRACE(timing);
        const auto file =
            std::filesystem::temp_directory_path() /
            ("talo-sim-bus-" + std::to_string(Clock::now().time_since_epoch().count()) + ".log");
        set_environment("TALO_SIM_BUS_LOG_FILE", file.string().c_str());
        set_environment("TALO_SIM_BUS_TIMING", timing);
        // The next call reads the variables again, so this pass gets its own log file and timing.
        box_.reset();
        box_.set_telemetry_hz(0);
        void* channel = open_channel();
        send(channel, 0x791, {0xAB, 0x01, 0x01, 0xFB});
        // Waiting for the answer makes sure that both frames have finished before the reset closes
        // the log.
        ASSERT_EQ(receive(channel, 5000, 1).size(), 1U);
        box_.reset();  // closes the log

        std::istringstream lines(read_file(file));
        std::vector<std::string> frames;
        long long previous = 0;
        long long at = 0;
        std::string direction, id, length;
        // Each line holds a time, a direction, a hexadecimal identifier and a length. The times
        // must not go back from line to line, and they are left out of the comparison, since they
        // differ from run to run.
        while (lines >> at >> direction >> id >> length) {
            EXPECT_GE(at, previous);
            previous = at;
            frames.push_back(direction.append(" ").append(id).append(" ").append(length));
        }
        EXPECT_EQ(frames, (std::vector<std::string>{"tx 791 4", "rx 790 4"}));
        std::filesystem::remove(file);
    }
}

}  // namespace
