// The ZCAN scan and the open by serial, against the virtual box with several boxes plugged in.

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "adapters/adapter_test_support.hpp"
#include "adapters/box_scan.hpp"
#include "adapters/zcan_box_scan.hpp"
#include "adapters/zcan_sim.hpp"
#include "sim/zcan_sim_control.h"
#include "transport/errors.hpp"

namespace talo {
namespace {

using testing::open_failure;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::VirtualBox;
using zcan::FoundBoxList;

// Each entry reads model:serial, and an entry's place in the list decides the box's index. No two
// entries share a model, so a strict driver finds every box at index 0 of its own type.
constexpr const char* kThreeModels =
    "USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400,USBCANFD-MINI:ZLGMINI";
// One model three times over, so only the index and the serial tell the boxes apart: A0 at 0, B1
// at 1, C2 at 2.
constexpr const char* kThree200U = "USBCANFD-200U:A0,USBCANFD-200U:B1,USBCANFD-200U:C2";

// Builds an expected scan entry. The default firmware is what the virtual box reports; a test
// whose information read fails has to pass an empty one.
FoundBox found(const char* adapter, const char* model, std::int64_t type, std::int64_t index,
               const char* serial, int channels, const char* firmware = "V1.00") {
    FoundBox box;
    box.adapter = adapter;
    box.model = model;
    box.device_type = type;
    box.device_index = index;
    box.serial = serial;
    box.channel_count = channels;
    box.firmware = firmware;
    return box;
}

// Runs a scan on the vendor's library and records what it reports on the way, so that a test can
// compare the live reports with the list returned at the end.
class ZcanScan : public VirtualBox {
protected:
    // A default stop token has no source behind it and so can never ask for a stop; tests that
    // don't care about stopping leave it out.
    std::vector<FoundBox> scan(std::stop_token stop = {}) {
        return zcan::scan_boxes(
            *box_.vendor, sim_dir(box_), [this](const FoundBox& box) { reported_.push_back(box); },
            stop);
    }
    const char* adapter() const { return is_zlg() ? "zlg" : "cx"; }

    // Grows with each scan of a test in the order of the reports. A test that scans more than once
    // has to clear it in between.
    std::vector<FoundBox> reported_;
};

INSTANTIATE_TEST_SUITE_P(Vendors, ZcanScan, ::testing::Values(testing::kZlgBox, testing::kCxBox),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ZcanScan, ListsEachBoxOnceUnderTheModelItReportsAndClosesEveryOne) {
    // Chuangxin's library knows type 41 only: a strict driver opens its 200U alone, a lenient
    // one every box under 41.
    const auto a = adapter();
    struct Case {
        const char* lenient;
        std::vector<FoundBox> zlg;
        std::vector<FoundBox> cx;
    };
    // With lenient "0" each type opens only its own model, so all three boxes stand at index 0.
    // With "1" type 41 opens them all at indexes 0, 1 and 2; the 400U is then listed with its own
    // type 76 but with index 1, where it was found.
    const Case cases[] = {
        {"0",
         {found(a, "USBCANFD-200U", 41, 0, "ZLG0001", 2),
          found(a, "USBCANFD-400U", 76, 0, "ZLG0400", 4),
          found(a, "USBCANFD-MINI", 43, 0, "ZLGMINI", 1)},
         {found(a, "USBCANFD-200U", 41, 0, "ZLG0001", 2)}},
        {"1",
         {found(a, "USBCANFD-200U", 41, 0, "ZLG0001", 2),
          found(a, "USBCANFD-400U", 76, 1, "ZLG0400", 4),
          found(a, "USBCANFD-MINI", 43, 2, "ZLGMINI", 1)},
         {found(a, "USBCANFD-200U", 41, 0, "ZLG0001", 2),
          found(a, "USBCANFD-400U", 76, 1, "ZLG0400", 4),
          found(a, "USBCANFD-MINI", 43, 2, "ZLGMINI", 1)}},
    };
    const ScopedEnvironment boxes("TALO_SIM_BOXES", kThreeModels);
    for (const auto& c : cases) {
        // The call counts below are exact, so each case has to start from an empty log.
        sim_.reset();
        reported_.clear();
        const ScopedEnvironment lenient("TALO_SIM_LENIENT_OPEN", c.lenient);
        const auto& expected = is_zlg() ? c.zlg : c.cx;
        EXPECT_EQ(scan(), expected) << "lenient=" << c.lenient;
        EXPECT_EQ(reported_, expected) << "lenient=" << c.lenient;
        EXPECT_TRUE(sim_.nothing_open());
        // Eight indexes are tried for each type, six types for ZLG (48 opens) and one for
        // Chuangxin (8). An index that does not open does not end the search of its type.
        const auto opens = static_cast<std::size_t>(is_zlg() ? 6 * 8 : 8);
        EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), opens);
        EXPECT_EQ(sim_.call_count("ZCAN_GetDeviceInf"), sim_.call_count("ZCAN_CloseDevice"));
        // An empty name counts calls of every function. Each box opened adds one information read
        // and one close: Chuangxin's strict case makes 8 + 2 * 1 = 10 calls.
        EXPECT_EQ(sim_.call_count(""), opens + 2 * sim_.call_count("ZCAN_CloseDevice"))
            << "nothing but open, information and close";
    }
}

TEST_P(ZcanScan, LooksAtTheStopBeforeEveryOpen) {
    const ScopedEnvironment boxes("TALO_SIM_BOXES", kThree200U);
    std::stop_source stopped;
    stopped.request_stop();
    // A stop asked for before the scan starts leaves the driver untouched, which also keeps the
    // open count at zero for the second half.
    EXPECT_TRUE(scan(stopped.get_token()).empty());
    EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 0U);

    std::stop_source source;
    // The stop comes from inside the report of the first box. That box is still closed and
    // returned, and index 1 is never tried, hence one open in all.
    const auto boxes_found = zcan::scan_boxes(
        *box_.vendor, sim_dir(box_), [&](const FoundBox&) { source.request_stop(); },
        source.get_token());
    EXPECT_EQ(boxes_found.size(), 1U);
    EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 1U);
    EXPECT_TRUE(sim_.nothing_open());
}

TEST_P(ZcanScan, DeviceWithoutInformationIsListedWhereItOpened) {
    const ScopedEnvironment boxes("TALO_SIM_BOXES", "USBCANFD-200U:A0");
    // A result of 0 is a failed read. The box then has no serial or firmware, while its model and
    // its two channels can still be told from the type that opened it.
    sim_.set_result("ZCAN_GetDeviceInf", 0);
    EXPECT_EQ(scan(), (std::vector{found(adapter(), "USBCANFD-200U", 41, 0, "", 2, "")}));
    EXPECT_TRUE(sim_.nothing_open());
}

TEST_P(ZcanScan, NoBoxIsNoFailureAndAMissingLibraryIsItsOpenError) {
    const ScopedEnvironment boxes("TALO_SIM_BOXES", "none");
    EXPECT_TRUE(scan().empty());

    const TempDir empty;
    BusConfig bus;
    // The arrow binds tighter than the pointer to member, so this sets whichever BusConfig field
    // the vendor names as its library directory. The directory exists but holds no library.
    bus.*box_.vendor->lib_dir = empty.path();
    const auto failure = open_failure([&] { scan_boxes(adapter(), bus); });
    EXPECT_NE(failure.find(std::string(box_.vendor->library_file)), std::string::npos) << failure;
}

// The second argument of add is the type number the box was opened under, which may differ from
// the device type the box itself reports. Only an entry placed under a foreign number can still
// move, and only once.
TEST(FoundBoxList, BoxFirstFoundUnderAnotherNumberMovesToWhereItsOwnNumberFindsIt) {
    std::vector<FoundBox> reported;
    FoundBoxList list([&](const FoundBox& box) { reported.push_back(box); });
    const auto four = [](std::int64_t index) {
        return found("zlg", "USBCANFD-400U", 76, index, "ZLG0400", 4);
    };
    list.add(four(0), 41);  // a lenient driver's 200U index 0
    list.add(found("zlg", "USBCANFD-200U", 41, 1, "ZLG0001", 2), 41);
    list.add(four(0), 42);  // still another number: stays
    list.add(four(2), 76);  // its own number: moves
    list.add(four(3), 76);  // placed by its own number already: stays
    list.add(four(1), 43);
    list.add(found("zlg", "USBCANFD-200U", 41, 5, "", 2, ""), 41);
    list.add(found("zlg", "USBCANFD-200U", 41, 6, "", 2, ""), 41);  // no serial: never merged

    // A box that moves keeps its place in the list: the 400U stays first although its index
    // changes from 0 to 2.
    const std::vector<FoundBox> boxes = {four(2),
                                         found("zlg", "USBCANFD-200U", 41, 1, "ZLG0001", 2),
                                         found("zlg", "USBCANFD-200U", 41, 5, "", 2, ""),
                                         found("zlg", "USBCANFD-200U", 41, 6, "", 2, "")};
    EXPECT_EQ(list.boxes(), boxes);
    // An add is reported only if it changes the list, so eight adds give five reports, and the
    // moved box is reported a second time with its new index.
    const std::vector<FoundBox> reports = {four(0), boxes[1], four(2), boxes[2], boxes[3]};
    EXPECT_EQ(reported, reports);
}

// ---- the open by serial ------------------------------------------------------------------------

class ZcanSerialOpen : public VirtualBox {
protected:
    // The channel text still gives the type, the index to try first and the channel; the serial
    // decides which device is kept.
    BusConfig by_serial(const char* serial, const char* channel = "USBCANFD_200U:0:0") const {
        auto bus = config(channel);
        bus.device_serial = serial;
        return bus;
    }
};

INSTANTIATE_TEST_SUITE_P(Vendors, ZcanSerialOpen,
                         ::testing::Values(testing::kZlgBox, testing::kCxBox),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ZcanSerialOpen, SerialAtTheConfiguredIndexCostsNoExtraCall) {
    const ScopedEnvironment boxes("TALO_SIM_BOXES", kThree200U);
    adapter_->open(config("USBCANFD_200U:1:1"));
    // The log of an open without a serial is the yardstick for the one below, which has to cost
    // the same.
    const auto plain = sim_.log();
    adapter_->close();
    sim_.reset();

    // The blanks around the serial are not part of it: the box is matched as B1.
    adapter_->open(by_serial("  B1 ", "USBCANFD_200U:1:1"));
    EXPECT_EQ(adapter_->open_note(), std::nullopt);
    EXPECT_EQ(adapter_->get_capabilities().channel_serial, "B1");
    // The same calls as without a serial; only the information is read before the on-line query.
    auto log = sim_.log();
    // These are lengths of the log text, so calls made in another order still compare equal.
    EXPECT_EQ(log.size(), plain.size());
    EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 1U);
    EXPECT_EQ(sim_.call_count("ZCAN_GetDeviceInf"), 1U);
    // The nested find gives the end of the second line, which cuts the log down to its first two
    // calls.
    EXPECT_EQ(log.substr(0, log.find('\n', log.find('\n') + 1) + 1),
              "ZCAN_OpenDevice(41, 1, 0) = dev1\nZCAN_GetDeviceInf(dev1) = 1\n");
}

TEST_P(ZcanSerialOpen, BoxFoundAtAnotherIndexIsOpenedThereWithANote) {
    const ScopedEnvironment boxes("TALO_SIM_BOXES", kThree200U);
    adapter_->open(by_serial("C2", "USBCANFD_200U:0:1"));
    EXPECT_EQ(adapter_->open_note(), "按序列号 C2 找到设备：索引 2（原索引 0）");
    EXPECT_EQ(adapter_->get_capabilities().channel_serial, "C2");
    EXPECT_EQ(sim_.open_devices(), 1U);
    EXPECT_EQ(sim_.log("ZCAN_OpenDevice"),
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_OpenDevice(41, 1, 0) = dev1\n"
              "ZCAN_OpenDevice(41, 2, 0) = dev2\n");
    EXPECT_EQ(sim_.log("ZCAN_CloseDevice"),
              "ZCAN_CloseDevice(dev0) = 1\nZCAN_CloseDevice(dev1) = 1\n");
    // Only the device index follows the serial; channel 1 is still the configured one.
    EXPECT_EQ(sim_.log("ZCAN_InitCAN"), "ZCAN_InitCAN(dev2, 1, can_type=1 mode=0) = dev2/ch1\n");

    // A reopen (a resuming run's) follows the box to where it is now; an open without a serial
    // leaves no note.
    const ScopedEnvironment moved("TALO_SIM_BOXES", "USBCANFD-200U:C2,USBCANFD-200U:A0");
    adapter_->close();
    adapter_->open(by_serial("C2", "USBCANFD_200U:0:1"));
    EXPECT_EQ(adapter_->open_note(), std::nullopt);
    adapter_->close();
    const ScopedEnvironment again("TALO_SIM_BOXES", "USBCANFD-200U:A0,USBCANFD-200U:C2");
    // Index 5 has no box, which does not fail the open: the search goes on through the other
    // indexes and finds C2 at 1.
    adapter_->open(by_serial("C2", "USBCANFD_200U:5:1"));
    EXPECT_EQ(adapter_->open_note(), "按序列号 C2 找到设备：索引 1（原索引 5）")
        << "the configured index did not open";
    adapter_->open(config("USBCANFD_200U:0:1"));
    EXPECT_EQ(adapter_->open_note(), std::nullopt);
}

TEST_P(ZcanSerialOpen, NoBoxOfTheSerialFailsWithTheBoxesFoundAndNothingSetUp) {
    struct Case {
        const char* boxes;
        const char* channel;
        bool information;
        std::string message;
    };
    // The message lists the boxes in the order tried, the configured index first and then the rest
    // upwards: 1, 0, 2 in the second case. A box whose serial can't be read is never taken for a
    // match. A 400U with the right serial does not count either, as it does not open under the
    // type asked for.
    const Case cases[] = {
        {kThree200U, "USBCANFD_200U:0:0", true,
         "找不到序列号为 ZLG0123 的 USBCANFD-200U；找到：索引 0 序列号 A0、索引 1 序列号 B1、"
         "索引 2 序列号 C2"},
        {kThree200U, "USBCANFD_200U:1:0", false,
         "找不到序列号为 ZLG0123 的 USBCANFD-200U；找到：索引 1 序列号 未知、索引 0 序列号 未知、"
         "索引 2 序列号 未知"},
        {"USBCANFD-400U:ZLG0123", "USBCANFD_200U:0:0", true,
         "找不到序列号为 ZLG0123 的 USBCANFD-200U；找到：无"},
        {"USBCANFD-400U:ZLG0123", "USBCAN_E_U:0:0", true,
         "找不到序列号为 ZLG0123 的 USBCAN_E_U；找到：无"},
    };
    for (const auto& c : cases) {
        sim_.reset();
        const ScopedEnvironment boxes("TALO_SIM_BOXES", c.boxes);
        if (!c.information) {
            sim_.set_result("ZCAN_GetDeviceInf", 0);
        }
        EXPECT_EQ(open_failure([&] { adapter_->open(by_serial("ZLG0123", c.channel)); }),
                  c.message);
        EXPECT_TRUE(sim_.nothing_open());
        EXPECT_EQ(sim_.call_count("ZCAN_InitCAN"), 0U);
        EXPECT_EQ(sim_.call_count("ZCAN_IsDeviceOnLine"), 0U);
        // Indexes 0 to 7 are tried once each; trying the configured one again in the sweep would
        // make nine.
        EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 8U);
        EXPECT_EQ(adapter_->open_note(), std::nullopt);
    }
}

}  // namespace
}  // namespace talo
