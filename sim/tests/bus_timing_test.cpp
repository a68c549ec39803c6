// The bench's bus with a speed, driven with made-up times: the transmit queue's capacity, the
// rate at which frames leave, the arbitration at a frame boundary, and the bit time a channel's
// bus gives a frame at the host's rates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bus_timing.hpp"
#include "channel_bus.hpp"
#include "transport/bus_load.hpp"

namespace talo::sim {
namespace {

using namespace std::chrono_literals;

// A made-up starting point that the tests add to; no test here waits or reads the real clock.
const Clock::time_point kStart = Clock::time_point{} + 1h;

// Every frame that has ended by `now`, in order.
std::vector<BusTurn> ended(BusTiming& bus, Clock::time_point now) {
    std::vector<BusTurn> turns;
    // Each call hands out one finished frame and removes it, so a second pass at a later time
    // gives just the frames that ended in between.
    while (const auto turn = bus.ended_by(now)) {
        turns.push_back(*turn);
    }
    return turns;
}

TEST(BusTiming, AFullQueueTakesWhatFitsAndRoomComesBackAsFramesLeave) {
    // Three places for the host, eight for the module. The frame on the bus keeps its place until
    // it ends: five frames at the same moment give three taken, and the first place comes back at
    // 100 us.
    BusTiming bus(3, 8);
    std::vector<bool> taken;
    taken.reserve(5);
    for (int i = 0; i < 5; ++i) {
        taken.push_back(bus.queue(BusSide::host, 0x791, 100us, kStart));
    }
    EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(bus.room(BusSide::host), 0U);
    EXPECT_EQ(bus.room(BusSide::module), 8U) << "the module's queue is its own";

    EXPECT_EQ(ended(bus, kStart + 100us).size(), 1U);
    EXPECT_EQ(bus.room(BusSide::host), 1U);
    EXPECT_TRUE(bus.queue(BusSide::host, 0x791, 100us, kStart + 100us));
}

TEST(BusTiming, FramesLeaveOneAfterAnotherAtTheirBitTime) {
    struct Case {
        int frames;
        Clock::duration hold;
    };
    // Four frames of 37 us end at 148 us: one nanosecond earlier three are out, and at 148 us
    // exactly the fourth follows.
    const Case cases[] = {{1, 100us}, {4, 37us}, {10, 1ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        BusTiming bus(16, 16);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(bus.queue(BusSide::host, 0x791, c.hold, kStart));
        }
        const auto all_gone = kStart + c.frames * c.hold;
        EXPECT_EQ(bus.next_end(), kStart + c.hold);
        EXPECT_EQ(ended(bus, all_gone - 1ns).size(), static_cast<std::size_t>(c.frames - 1));
        const auto last = ended(bus, all_gone);
        ASSERT_EQ(last.size(), 1U);
        EXPECT_EQ(last[0].end, all_gone);
        EXPECT_FALSE(bus.next_end());
    }
}

TEST(BusTiming, TheLowerIdentifierWinsAFrameBoundary) {
    struct Queued {
        BusSide side;
        std::uint32_t id;
        // How long after the start the frame may first compete for the bus.
        Clock::duration ready_after;
    };
    struct Case {
        const char* name;
        std::vector<Queued> frames;
        std::vector<BusSide> order;
    };
    using enum BusSide;
    // Each frame takes 100 us. In the third case the first host frame runs to 100 us, the
    // module's, ready at 50, wins there against the second host frame, and that one runs from 200
    // to 300. In the fourth the host's frame is over at 100 us and the module's starts at 250,
    // leaving the bus idle between them.
    const Case cases[] = {
        {"0x790 from the module beats 0x791 from the host",
         {{host, 0x791, 0us}, {module, 0x790, 0us}},
         {module, host}},
        {"a lower host identifier beats the module",
         {{module, 0x790, 0us}, {host, 0x100, 0us}},
         {host, module}},
        {"a frame on the bus is not interrupted; the module wins the next boundary",
         {{host, 0x791, 0us}, {host, 0x791, 0us}, {module, 0x790, 50us}},
         {host, module, host}},
        {"a frame that is not ready yet waits, the bus does not",
         {{module, 0x790, 250us}, {host, 0x791, 0us}},
         {host, module}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusTiming bus(8, 8);
        for (const auto& frame : c.frames) {
            ASSERT_TRUE(bus.queue(frame.side, frame.id, 100us, kStart + frame.ready_after));
        }
        std::vector<BusSide> order;
        for (const auto& turn : ended(bus, kStart + 1s)) {
            order.push_back(turn.side);
        }
        EXPECT_EQ(order, c.order);
    }
}

// Counts what the bus tells the box.
struct Told final : BusListener {
    std::vector<Clock::time_point> sent;
    std::vector<ModuleFrame> received;

    void host_frame_done(HostFate fate, Clock::time_point at) override {
        // Frames that met another fate are left out, so the list holds the end times of sent
        // frames alone.
        if (fate == HostFate::sent) {
            sent.push_back(at);
        }
    }
    void module_frame(const ModuleFrame& frame) override { received.push_back(frame); }
};

TEST(ChannelBus, AFrameHoldsTheBusForItsBitsAtTheHostsRatesAndIsHeardWhenItEnds) {
    struct Case {
        BitRates rates;
        std::uint8_t length;
        bool brs;
    };
    const Case cases[] = {
        {{1'000'000, 5'000'000}, 4, true},
        {{500'000, 2'000'000}, 64, true},
        {{250'000, 250'000}, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rates.nominal);
        // A new module for each case starts on USB, so being on CAN FD afterwards can come from
        // this case's handshake alone. The surroundings point to it, so it has to outlive their
        // use.
        ServoModule module;
        BusSurroundings around{.module = &module, .settings = {}};
        around.settings.telemetry_hz = 0;
        ChannelBus bus(true, 4);
        bus.set_rates(c.rates);
        HostFrame handshake{.id = 0x791, .brs = c.brs, .length = c.length};
        handshake.data[0] = 0xAB;
        handshake.data[1] = 0x01;
        handshake.data[2] = 0x01;
        handshake.data[3] = 0xFB;  // with more than 4 bytes, not a handshake: no answer
        Told told;
        bus.transmit(handshake, around, kStart, told);

        // The expected time is cast to the clock's own tick, because the end reported by the bus
        // is compared for equality and not within a tolerance.
        const FrameTimer timer(c.rates.nominal, c.rates.data);
        const auto hold = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(timer.seconds(0x791, handshake.payload(), true, c.brs)));
        bus.run(around, kStart + hold - 1ns, told);
        EXPECT_TRUE(told.sent.empty()) << "recorded before it left the bus";
        EXPECT_FALSE(module.on_canfd());
        bus.run(around, kStart + hold, told);
        ASSERT_EQ(told.sent.size(), 1U);
        EXPECT_EQ(told.sent[0], kStart + hold);
        EXPECT_EQ(module.on_canfd(), c.length == 4) << "heard when it ended";
        // Far enough ahead for an answer to finish. The cases of 64 and 8 bytes must still have
        // brought none.
        bus.run(around, kStart + 1s, told);
        ASSERT_EQ(told.received.size(), c.length == 4 ? 1U : 0U);
        if (c.length == 4) {
            EXPECT_GT(told.received[0].time, kStart + hold) << "the answer takes its own bus time";
        }
    }
}

}  // namespace
}  // namespace talo::sim
