// The PCAN scan against the virtual PCAN-Basic: the attached channels as a user sees them, from
// the library's records and from the virtual library's environment.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "adapters/box_scan.hpp"
#include "adapters/pcan_box_scan.hpp"
#include "adapters/pcan_channels.hpp"
#include "adapters/pcan_sim.hpp"

namespace talo {
namespace {

using testing::failure;
using testing::PcanSim;
using testing::ScopedEnvironment;

// Runs the PCAN scan against a simulated library and compares the boxes it returns, and those it
// hands to its callback, with hand-built expected ones. The fixture owns the simulator and the
// list the callback fills; a test first sets up the simulator, then scans, then reads that list.
// Attached channels come either from records set in code or from an environment variable, and the
// latter cases compare the printed lines instead of the boxes. Failed queries and an early stop
// must give an empty list, while a library that cannot be loaded must raise an error.
FoundBox pcan_box(const char* channel, const char* device_name, const char* serial, int count,
                  FoundBox::Use use) {
    FoundBox box;
    box.adapter = "pcan";
    box.serial = serial;
    box.channel_count = count;
    box.channel = channel;
    box.device_name = device_name;
    box.use = use;
    return box;
}

class PcanBoxScanTest : public ::testing::Test {
protected:
    void SetUp() override { sim_.reset(); }
    void TearDown() override { sim_.reset(); }

    // The scan, with what it handed to on_found on the way.
    std::vector<FoundBox> scan(std::stop_token stop = {}) {
        // Without this, a second scan in one test would append to the boxes of the first, and the
        // loops over cases would compare a growing list.
        found_.clear();
        return pcan::scan_attached([this](const FoundBox& box) { found_.push_back(box); }, stop);
    }

    std::vector<std::string> lines() {
        std::vector<std::string> result;
        for (const auto& box : scan()) {
            result.push_back(found_box_line(box));
        }
        return result;
    }

    PcanSim sim_;
    std::vector<FoundBox> found_;
};

// An empty attached list means the simulator keeps what it has after a reset, not that no channel
// is attached.
struct ScanCase {
    const char* name;
    std::vector<talo_pcan_sim_attached> attached;
    std::vector<FoundBox> expected;
};

TEST_F(PcanBoxScanTest, EachAttachedChannelIsListedWithItsDeviceAndCondition) {
    using Use = FoundBox::Use;
    // Boxes are expected in record order, not handle order. In the mixed case the records 0x53 and
    // 0x55 share name and ID 5, so both show a count of 2 although others stand between them. 0x56
    // has ID 5 too but another name, so it counts 1, and the 0x41 record does not raise the 2 to
    // 3.
    const ScanCase cases[] = {
        {"the default device",
         {},
         {pcan_box("PCAN_USBBUS1", "PCAN-USB Pro FD", "1", 2, Use::available),
          pcan_box("PCAN_USBBUS2", "PCAN-USB Pro FD", "1", 2, Use::available)}},
        // A device counts by name and ID together; a PCI handle (0x41) has no name here and is
        // left out; ID 0 is no serial; a condition PCAN-Basic does not define is unknown.
        {"mixed devices",
         {{0x53, 0, 5, 1, "PCAN-USB FD"},
          {0x41, 0, 5, 1, "PCAN-USB FD"},
          {0x509, 0, 0, 3, "PCAN-USB Pro FD"},
          {0x54, 0, 6, 1, "PCAN-USB FD"},
          {0x50A, 1, 0, 0, "PCAN-USB Pro FD"},
          {0x55, 1, 5, 2, "PCAN-USB FD"},
          {0x56, 0, 5, 7, "PCAN-USB X6"}},
         {pcan_box("PCAN_USBBUS3", "PCAN-USB FD", "5", 2, Use::available),
          pcan_box("PCAN_USBBUS9", "PCAN-USB Pro FD", "", 2, Use::pcan_view),
          pcan_box("PCAN_USBBUS4", "PCAN-USB FD", "6", 1, Use::available),
          pcan_box("PCAN_USBBUS10", "PCAN-USB Pro FD", "", 2, Use::unavailable),
          pcan_box("PCAN_USBBUS5", "PCAN-USB FD", "5", 2, Use::occupied),
          pcan_box("PCAN_USBBUS6", "PCAN-USB X6", "5", 1, Use::unknown)}},
    };
    for (const auto& c : cases) {
        sim_.reset();
        // Passing zero records would attach nothing, as the next test does, so the default device
        // is reached by skipping the call.
        if (!c.attached.empty()) {
            sim_.set_attached(c.attached.data(), c.attached.size());
        }
        EXPECT_EQ(scan(), c.expected) << c.name;
        // Relies on the scan in the line before, which filled this list; swapping the two checks
        // would compare the boxes of the previous case.
        EXPECT_EQ(found_, c.expected) << c.name;
    }
}

TEST_F(PcanBoxScanTest, NothingAttachedOrAFailedQueryListsNone) {
    const talo_pcan_sim_attached pci_only[] = {{0x41, 0, 0, 1, nullptr}};
    // Two ways of having nothing to list, then two failing queries that differ in their last
    // argument. A failure must end in an empty list, not in an exception.
    const std::function<void()> setups[] = {
        [&] { sim_.set_attached(nullptr, 0); },
        [&] { sim_.set_attached(pci_only, 1); },
        [&] { sim_.fail("CAN_GetValue", 0x4000, 0, 0x2A); },
        [&] { sim_.fail("CAN_GetValue", 0x8000, 0, 0x2B); },
    };
    for (const auto& setup : setups) {
        sim_.reset();
        setup();
        EXPECT_EQ(scan(), std::vector<FoundBox>{});
        EXPECT_TRUE(found_.empty());
    }
}

TEST_F(PcanBoxScanTest, AStopBeforeTheQueryListsNone) {
    // The fixture's reset leaves the default device attached, which would give two boxes, so an
    // empty result here comes from the stop alone.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(scan(stop.get_token()), std::vector<FoundBox>{});
    EXPECT_TRUE(found_.empty());
}

TEST(PcanBoxScanWithoutLibrary, FailsWithTheMissingLibrary) {
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the scan runs.
    const ScopedEnvironment missing("TALO_CANFD_PCAN_LIB", "/nonexistent/pcan/libpcanbasic.so");
    EXPECT_EQ(failure([] { scan_boxes("pcan", PcanSim::config()); }),
              "AdapterOpenError: PCAN 适配器需要安装 PCAN-Basic");
}

struct EnvironmentCase {
    std::optional<std::string> value;
    std::vector<std::string> lines;
};

// The virtual library's list of attached channels for programs started from a script.
TEST_F(PcanBoxScanTest, TheVirtualLibraryTakesItsChannelsFromTheEnvironment) {
    const std::vector<std::string> defaults = {
        "PCAN PCAN_USBBUS1 PCAN-USB Pro FD 设备 ID 1 可用",
        "PCAN PCAN_USBBUS2 PCAN-USB Pro FD 设备 ID 1 可用",
    };
    // Spaces around fields are ignored, a missing fourth field means available, and an ID of 0
    // drops the ID from the line. 4294967295 is the largest ID accepted; one more makes the whole
    // value unreadable, as does a trailing semicolon. The word none gives an empty list, unlike an
    // unreadable value.
    const EnvironmentCase cases[] = {
        {std::nullopt, defaults},
        {"PCAN_USBBUS3,PCAN-USB FD,5", {"PCAN PCAN_USBBUS3 PCAN-USB FD 设备 ID 5 可用"}},
        {" PCAN_USBBUS16 , PCAN-USB Pro FD , 0 , pcanview ;0x41,PCAN-PCI Express FD,7;"
         "PCAN_USBBUS9,PCAN-USB Pro FD,0,occupied;PCAN_USBBUS4,PCAN-USB FD,4294967295,unavailable",
         {"PCAN PCAN_USBBUS16 PCAN-USB Pro FD PCAN-View 正在使用",
          "PCAN PCAN_USBBUS9 PCAN-USB Pro FD 已被其它程序占用",
          "PCAN PCAN_USBBUS4 PCAN-USB FD 设备 ID 4294967295 不可用"}},
        {"none", {}},
        // Anything unreadable keeps the default list.
        {"PCAN_USBBUS17,PCAN-USB FD,5", defaults},
        {"PCAN_USBBUS3,PCAN-USB FD", defaults},
        {"PCAN_USBBUS3,,5", defaults},
        {"PCAN_USBBUS3,PCAN-USB FD,-5", defaults},
        {"PCAN_USBBUS3,PCAN-USB FD,4294967296", defaults},
        {"PCAN_USBBUS3,PCAN-USB FD,5,busy", defaults},
        {"PCAN_USBBUS3,PCAN-USB FD,5;", defaults},
        {"0x0,PCAN-USB FD,5", defaults},
    };
    for (const auto& c : cases) {
        // Set before the reset and the scan so that both run under this case's value, and limited
        // to one pass of the loop.
        const ScopedEnvironment variable("TALO_PCAN_SIM_ATTACHED", c.value);
        sim_.reset();
        EXPECT_EQ(lines(), c.lines) << c.value.value_or("(unset)");
    }

    // The controller numbers count the channels of one device.
    const ScopedEnvironment variable(
        "TALO_PCAN_SIM_ATTACHED",
        "PCAN_USBBUS1,PCAN-USB Pro FD,5;PCAN_USBBUS3,PCAN-USB FD,5;PCAN_USBBUS2,PCAN-USB Pro FD,5");
    sim_.reset();
    std::vector<std::string> controllers;
    for (const auto& channel : pcan::attached_channels(pcan::require_library())) {
        controllers.push_back(channel.channel + "/" +
                              std::to_string(channel.info.controller_number));
    }
    // PCAN_USBBUS3 starts again at 0 because its name differs, though its ID is also 5.
    // PCAN_USBBUS2 gets 1 as the second channel of the first device, even with another device
    // listed between them.
    EXPECT_EQ(controllers,
              (std::vector<std::string>{"PCAN_USBBUS1/0", "PCAN_USBBUS3/0", "PCAN_USBBUS2/1"}));
}

}  // namespace
}  // namespace talo
