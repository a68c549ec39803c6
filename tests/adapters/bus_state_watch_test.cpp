// When an adapter reads its controller's state, and when a bus-off has lasted, on a clock the
// test sets.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "adapters/bus_state_watch.hpp"

namespace talo {
namespace {

using std::chrono::milliseconds;
using Clock = BusStateWatch::Clock;

// An hour past the clock's zero, so these times differ from a default-constructed time point.
const Clock::time_point kOpen = Clock::time_point() + std::chrono::hours(1);

TEST(BusStateWatch, ReadsAreDueASecondAfterTheLastOneOrTheRestart) {
    struct Call {
        int at_ms;  // after the restart
        bool due;
    };
    // The order matters, since one watch takes all the calls and a due read starts a new second.
    // The read at 2500 makes 3400 too early and 3500 due, and asking again at 3500 is refused. A
    // refused call does not push the next read back: 999 is refused, 1000 is due.
    const Call calls[] = {{0, false},   {999, false},  {1000, true}, {1001, false}, {1999, false},
                          {2500, true}, {3400, false}, {3500, true}, {3500, false}, {9000, true}};
    BusStateWatch watch;
    watch.restart(kOpen);
    for (const auto& call : calls) {
        EXPECT_EQ(watch.read_due(kOpen + milliseconds(call.at_ms)), call.due) << call.at_ms;
    }
    // A restart starts the second anew.
    watch.restart(kOpen + milliseconds(9500));
    // Only 900 ms after the restart. Counted from the read at 9000 it would be 1400 ms and due, so
    // this shows that the restart replaced the earlier time.
    EXPECT_FALSE(watch.read_due(kOpen + milliseconds(10400)));
    EXPECT_TRUE(watch.read_due(kOpen + milliseconds(10500)));
}

TEST(BusStateWatch, BusOffCountsOnceTwoReadsASecondApartBothSawIt) {
    struct Read {
        int at_ms;
        bool bus_off;
        bool lasted;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // Each row runs on a fresh watch. In the second row the read at 2000 is only 400 ms after the
    // first repeat but 1000 ms after the first sighting, so it counts. In the third row the good
    // read at 2000 clears the sighting; otherwise 3000 would already be reported.
    const Case cases[] = {
        {"seen twice a second apart", {{1000, true, false}, {2000, true, true}}},
        {"the second counts from the first sighting, not from the read before",
         {{1000, true, false}, {1600, true, false}, {1999, true, false}, {2000, true, true}}},
        {"recovered between the two reads",
         {{1000, true, false}, {2000, false, false}, {3000, true, false}, {4000, true, true}}},
        {"never bus-off", {{1000, false, false}, {2000, false, false}, {3000, false, false}}},
        {"stays reported while it lasts",
         {{1000, true, false}, {2000, true, true}, {3000, true, true}}},
    };
    for (const auto& c : cases) {
        BusStateWatch watch;
        watch.restart(kOpen);
        for (const auto& read : c.reads) {
            EXPECT_EQ(watch.bus_off_lasted(read.bus_off, kOpen + milliseconds(read.at_ms)),
                      read.lasted)
                << c.name << " at " << read.at_ms;
        }
    }

    // A restart forgets a bus-off seen before it.
    BusStateWatch watch;
    watch.restart(kOpen);
    EXPECT_FALSE(watch.bus_off_lasted(true, kOpen + milliseconds(1000)));
    watch.restart(kOpen + milliseconds(1500));
    // The sighting at 1000 would be 1500 ms old by now, so false proves that the restart dropped
    // it. This read is the new first sighting, and the one at 3500 completes the second.
    EXPECT_FALSE(watch.bus_off_lasted(true, kOpen + milliseconds(2500)));
    EXPECT_TRUE(watch.bus_off_lasted(true, kOpen + milliseconds(3500)));
}

}  // namespace
}  // namespace talo
