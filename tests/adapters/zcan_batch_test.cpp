// The ZLG and Chuangxin adapters moving frames in batches on the virtual box: a datagram's frames
// in one transmit, what a driver did not take sent again from the first frame it left, and
// receives served from one read of the driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/zcan_sim.hpp"
#include "sim/zcan_sim_control.h"
#include "transport/adapter.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::rx_record;
using testing::VirtualBox;

// Frames told apart by identifier (0x100 + i) and payload, so that a frame sent twice, lost or
// out of place shows.
std::vector<CanFdFrame> numbered_frames(std::size_t count, std::size_t length = 64) {
    std::vector<CanFdFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes payload(length);
        for (std::size_t j = 0; j < length; ++j) {
            // The value wraps at 256, so frame 16 has the same payload as frame 0 (16 * 16 = 256).
            // Beyond 16 frames it is the identifier that tells them apart.
            payload[j] = static_cast<std::uint8_t>(i * 16 + j);
        }
        frames.emplace_back(static_cast<std::int64_t>(0x100 + i), payload);
    }
    return frames;
}

// The call log of transmits, each asked for `first` frames and accepting `second`.
std::string transmits(const std::vector<std::pair<unsigned, unsigned>>& calls) {
    std::string log;
    for (const auto& [asked, accepted] : calls) {
        log += "ZCAN_TransmitFD(dev0/ch0, " + std::to_string(asked) +
               ") = " + std::to_string(accepted) + "\n";
    }
    return log;
}

// `count` frames sent one per call, each call taking its first frame.
std::vector<std::pair<unsigned, unsigned>> one_a_call(unsigned count) {
    // For a count of 3 this gives {3, 1}, {2, 1}, {1, 1}: each call asks for what is left.
    std::vector<std::pair<unsigned, unsigned>> calls;
    for (unsigned left = count; left > 0; --left) {
        calls.emplace_back(left, 1U);
    }
    return calls;
}

// What reached the box, as frames.
std::vector<CanFdFrame> on_the_bus(const testing::SimControl& sim) {
    std::vector<CanFdFrame> frames;
    for (const auto& sent : sim.transmitted()) {
        // Only the first len bytes of the record count as payload, and the bit-rate switch is
        // taken from the flags, so the result compares directly with the frames handed to the
        // adapter.
        frames.emplace_back(sent.can_id, std::span(sent.data).first(sent.len), true,
                            (sent.flags & zcan::CANFD_BRS) != 0);
    }
    return frames;
}

// What rx_record(0, id) becomes.
Received record_frame(unsigned id) {
    return CanFdFrame(id, {1, 2, 3, 4}, true, false, 0.0);
}

// Keeps the result of each receive in order, including dropped records and empty receives, so that
// a test can compare the whole sequence.
std::vector<Received> receive(zcan::ZcanAdapter& adapter, std::size_t times, int timeout_ms = 0) {
    std::vector<Received> received;
    for (std::size_t i = 0; i < times; ++i) {
        received.push_back(adapter.recv(timeout_ms));
    }
    return received;
}

void queue_records(const testing::SimControl& sim, std::initializer_list<unsigned> ids) {
    for (const unsigned id : ids) {
        const auto record = rx_record(0, id);
        // A failed ASSERT leaves only this helper and not the test that called it. The test goes
        // on with fewer records queued.
        ASSERT_EQ(sim.queue_receive(&record), 1);
    }
}

TEST_P(VirtualBox, BatchGoesToTheDriverInOneCall) {
    open_quietly();
    const auto full = numbered_frames(16);
    const auto shorter = numbered_frames(2, 3);
    const auto longer = numbered_frames(20, 12);
    adapter_->send_fd_batch(full);
    adapter_->send_fd_batch(shorter);
    adapter_->send_fd_batch(longer);
    // An empty batch must not reach the driver: the log below has three calls for four batches.
    adapter_->send_fd_batch({});
    EXPECT_EQ(sim_.log("ZCAN_TransmitFD"), transmits({{16, 16}, {2, 2}, {20, 20}}));

    auto expected = full;
    expected.insert(expected.end(), shorter.begin(), shorter.end());
    expected.insert(expected.end(), longer.begin(), longer.end());
    EXPECT_EQ(on_the_bus(sim_), expected);
    // A record used again for a shorter frame carries nothing of the longer one.
    const auto sent = sim_.transmitted();
    // Index 16 is the first of the three-byte frames, sent after sixteen frames of 64 bytes. The
    // size is asserted before that index is used.
    ASSERT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(std::all_of(std::begin(sent[16].data) + 3, std::end(sent[16].data),
                            [](unsigned char byte) { return byte == 0; }));
}

// Each case gives the box a plan of how many frames its next calls take, then compares the calls
// made, the frames that arrived and the error. The frames that arrived must be an unbroken run
// from the first, with none sent twice.
TEST_P(VirtualBox, PartlyAcceptedBatchGoesOnFromTheFirstFrameNotTaken) {
    struct Step {
        unsigned max_frames;
        unsigned calls;  // 0: every later call
    };
    struct Case {
        const char* name;
        std::vector<Step> plan;
        std::int64_t tx_timeout_ms;
        std::vector<std::pair<unsigned, unsigned>> calls;  // asked, accepted
        std::size_t sent;                                  // frames that reached the box
        std::string failure;  // after "{word}发送失败 "; empty when all went out
    };
    // Once a plan is used up the box takes whatever it is offered. In the first case it takes 5 of
    // 16, so the next call offers the remaining 11 and all of them go. In the second, two refusals
    // repeat the offer of 11, then 3 are taken and 8 are left.
    const Case cases[] = {
        {"part, then the rest", {{5, 1}}, 100, {{16, 5}, {11, 11}}, 16, ""},
        {"part, refusals, part, the rest",
         {{5, 1}, {0, 2}, {3, 1}},
         100,
         {{16, 5}, {11, 0}, {11, 0}, {11, 3}, {8, 8}},
         16,
         ""},
        // Each call that takes a frame starts the time again: no time at all is enough.
        {"one frame a call", {{1, 0}}, 0, one_a_call(16), 16, ""},
        {"nothing taken", {{0, 0}}, 0, {{16, 0}}, 0, "id=0x100: 已发送 0/16"},
        {"part, then nothing", {{5, 1}, {0, 0}}, 0, {{16, 5}, {11, 0}}, 5, "id=0x105: 已发送 5/16"},
    };
    const auto frames = numbered_frames(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();
        sim_.set_telemetry_hz(0);
        auto bus = config();
        bus.tx_timeout_ms = c.tx_timeout_ms;
        adapter_->open(bus);
        sim_.clear_logs();
        for (const auto& step : c.plan) {
            sim_.limit_transmit(step.max_frames, step.calls);
        }

        std::string failure;
        std::optional<std::size_t> partial;
        // Only the first handler records a count. When nothing was taken the error must be a plain
        // TransportError, and partial stays empty.
        try {
            adapter_->send_fd_batch(frames);
        } catch (const PartialSendError& error) {
            failure = error.what();
            partial = error.sent();
        } catch (const TransportError& error) {
            failure = error.what();
        }
        // The error names the first frame that was not taken: after 5 frames that is 0x100 + 5 =
        // 0x105.
        EXPECT_EQ(failure, c.failure.empty() ? "" : word() + "发送失败 " + c.failure);
        // Only a failure after some went out tells how many did.
        EXPECT_EQ(partial, c.failure.empty() || c.sent == 0 ? std::nullopt
                                                            : std::optional<std::size_t>(c.sent));
        EXPECT_EQ(sim_.log("ZCAN_TransmitFD"), transmits(c.calls));
        EXPECT_EQ(on_the_bus(sim_),
                  std::vector<CanFdFrame>(frames.begin(),
                                          frames.begin() + static_cast<std::ptrdiff_t>(c.sent)));
    }
}

TEST_P(VirtualBox, SendTimeOutCountsFromTheLastFrameTaken) {
    auto bus = config();
    // Twenty refusals take at least 20 ms, then one frame is taken and the 200 ms start again,
    // which gives the 220 ms checked below. A time-out counted from the start of the send could
    // end after 200 ms.
    bus.tx_timeout_ms = 200;
    adapter_->open(bus);
    sim_.clear_logs();
    sim_.limit_transmit(0, 20);  // 1 ms apart: 20 ms at least
    sim_.limit_transmit(1, 1);
    sim_.limit_transmit(0, 0);

    const auto start = Clock::now();
    std::string failure;
    std::optional<std::size_t> sent;
    try {
        adapter_->send_fd_batch(numbered_frames(16));
    } catch (const PartialSendError& error) {
        failure = error.what();
        sent = error.sent();
    }
    EXPECT_GE(Clock::now() - start, 220ms);
    EXPECT_EQ(failure, word() + "发送失败 id=0x101: 已发送 1/16");
    EXPECT_EQ(sent, 1U);
    std::vector<std::pair<unsigned, unsigned>> calls(20, {16U, 0U});
    calls.emplace_back(16U, 1U);
    calls.emplace_back(15U, 0U);
    // Only the start of the log is fixed: how many more refusals fit into the last 200 ms depends
    // on timing.
    EXPECT_TRUE(sim_.log("ZCAN_TransmitFD").starts_with(transmits(calls)));
}

TEST_P(VirtualBox, ReceivesAreServedInOrderFromOneReadOfTheDriver) {
    open_quietly();
    std::vector<Received> expected;
    for (unsigned i = 0; i < 70; ++i) {
        // Lengths run from 1 to 64 and start again at 1 for i = 64, so neighbouring records differ
        // in length as well as in identifier.
        const unsigned length = 1 + i % 64;
        const auto record = rx_record(0, 0x100 + i, length);
        ASSERT_EQ(sim_.queue_receive(&record), 1);
        expected.emplace_back(
            CanFdFrame(0x100 + i, std::span(record.data).first(length), true, false, 0.0));
    }

    // A single receive fetches 64 of the 70 records and hands out the first. The other 63 wait in
    // the adapter.
    auto received = receive(*adapter_, 1);
    EXPECT_EQ(sim_.log(), "ZCAN_ReceiveFD(dev0/ch0, 64, 0) = 64\n");
    sim_.clear_logs();
    const auto served = receive(*adapter_, 63);
    received.insert(received.end(), served.begin(), served.end());
    EXPECT_EQ(sim_.call_count(""), 0U);  // neither a receive nor the on-line query

    // The held records are used up, so the first of these receives reads the driver again and gets
    // the last 6.
    const auto rest = receive(*adapter_, 6);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(sim_.log(), "ZCAN_ReceiveFD(dev0/ch0, 64, 0) = 6\n");
    EXPECT_EQ(received, expected);
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
}

TEST_P(VirtualBox, RecordsDroppedWithinABatchComeOutOneAtATime) {
    // The mask 0x7F0 ignores the last hex digit: 0x100 to 0x10F pass, and 0x200 is dropped. The
    // filter is set once and has to hold for both opens below.
    adapter_->set_filters({CanFilter{.can_id = 0x100, .can_mask = 0x7F0}});
    struct Case {
        int timeout_ms;
        std::vector<Received> received;
        std::size_t driver_reads;
    };
    const auto dropped = Received::dropped_record();
    const Case cases[] = {
        // One that does not wait returns at once with a record it drops, and then finds nothing.
        {0,
         {record_frame(0x101), dropped, dropped, record_frame(0x102), dropped, dropped, dropped,
          record_frame(0x103), std::nullopt},
         2},
        // One that waits reads on past them.
        {100, {record_frame(0x101), record_frame(0x102), record_frame(0x103)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_ms);
        open_quietly();
        queue_records(sim_, {0x101, 0x101 | zcan::CAN_EFF_FLAG, zcan::CAN_ERR_FLAG, 0x102,
                             0x102 | zcan::CAN_RTR_FLAG, 0x800, 0x200, 0x103});
        // All eight records arrive in one read. Without waiting, each takes a receive of its own,
        // and the ninth reads the driver a second time and finds it empty. With a wait, three
        // receives skip the dropped records and never need a second read.
        EXPECT_EQ(receive(*adapter_, c.received.size(), c.timeout_ms), c.received);
        EXPECT_EQ(sim_.call_count("ZCAN_ReceiveFD"), c.driver_reads);
        // One of the dropped records is an error frame. The count is 1 in both rounds, so it
        // starts again with each open.
        EXPECT_EQ(adapter_->error_frames_received(), 1U);
    }
}

TEST_P(VirtualBox, FlushAndCloseLeaveNothingOfAReadBatch) {
    open_quietly();
    // The first receive reads all five records, so after two receives three are held in the
    // adapter. The flush must discard those too, not only what the driver still has; otherwise
    // 0x102 would come out ahead of 0x200.
    queue_records(sim_, {0x100, 0x101, 0x102, 0x103, 0x104});
    EXPECT_EQ(receive(*adapter_, 2), (std::vector{record_frame(0x100), record_frame(0x101)}));
    adapter_->flush_rx();
    queue_records(sim_, {0x200, 0x201});
    EXPECT_EQ(receive(*adapter_, 3),
              (std::vector<Received>{record_frame(0x200), record_frame(0x201), std::nullopt}));

    // Here two records are still held when the adapter closes, and the next open must not hand
    // them out.
    queue_records(sim_, {0x100, 0x101, 0x102});
    EXPECT_EQ(adapter_->recv(0), record_frame(0x100));
    adapter_->close();
    open_quietly();
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
    queue_records(sim_, {0x300, 0x301});
    EXPECT_EQ(receive(*adapter_, 3),
              (std::vector<Received>{record_frame(0x300), record_frame(0x301), std::nullopt}));
}

TEST_P(VirtualBox, DriverThatClaimsMoreThanItWroteHandsOutNoOldRecords) {
    for (const unsigned claimed : {2U, 100U}) {
        SCOPED_TRACE(claimed);
        open_quietly();
        queue_records(sim_, {0x100, 0x101, 0x102});
        EXPECT_EQ(receive(*adapter_, 3),
                  (std::vector{record_frame(0x100), record_frame(0x101), record_frame(0x102)}));
        // For one call the driver returns a count without writing any record. The records of the
        // read before must not appear again; the claimed ones come out as empty frames with
        // identifier 0.
        sim_.set_result_times("ZCAN_ReceiveFD", "", claimed, 1);
        // A claim of 100 is more than one read asks for, so it is cut to the size of a batch and
        // nothing is read beyond the buffer.
        const auto claimed_frames = std::min<std::size_t>(claimed, CAN_BATCH_FRAMES);
        const std::vector<Received> empty(claimed_frames, CanFdFrame(0, Bytes{}, true, false, 0.0));
        EXPECT_EQ(receive(*adapter_, claimed_frames), empty);
        EXPECT_EQ(adapter_->recv(0), std::nullopt);
    }
}

}  // namespace
}  // namespace talo
