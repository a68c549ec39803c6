// Several boxes plugged in (TALO_SIM_BOXES): each a device of its own, found by its model's
// device type and its place among the boxes of that model, or by its place alone when the
// driver is lenient.

#include <gtest/gtest.h>

#include <string>

#include "box_fixture.hpp"

namespace talo::sim::testing {
namespace {

constexpr std::uint32_t k200U = 41;
constexpr std::uint32_t k100U = 42;
constexpr std::uint32_t k400U = 76;

// Values decoded out of the raw device-information record, kept as copies so that they outlive the
// buffer they were read from.
struct Facts {
    std::string hardware_type;
    std::string serial;
    unsigned can_num = 0;
};

class BoxList : public EachBuild {
protected:
    // Reads the record by byte offset: the channel count at 10, the serial from 11 and the
    // hardware type from 31, each string ending at its NUL. The buffer starts zeroed and the check
    // does not stop the test, so a call that wrote nothing would give empty strings and 0
    // channels.
    Facts facts(void* device) {
        Bytes info(kDeviceInfoSize, 0);
        EXPECT_EQ(box_.device_info(device, info.data()), 1U);
        return Facts{.hardware_type = reinterpret_cast<const char*>(&info[31]),
                     .serial = reinterpret_cast<const char*>(&info[11]),
                     .can_num = info[10]};
    }
};

INSTANTIATE_TEST_SUITE_P(Vendors, BoxList, ::testing::Values(kZlgBuild, kCxBuild),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BoxList, StrictOpenFindsTheIndexthBoxOfTheModelAndNamesItByItsPlace) {
    // Model names are matched without regard to case and with spaces around the separators. The
    // places are 0 for the 200U, 1 for ZLG0400 and 2 for ZLG0401.
    set_environment("TALO_SIM_BOXES",
                    "USBCANFD-200U:ZLG0001, usbcanfd-400u : ZLG0400 ,"
                    "USBCANFD-400U:ZLG0401");
    // Opened from the back of the list, so that a name such as dev2 in the call log has to come
    // from the place in the list and not from the order of opening.
    void* second_400u = box_.open_device(k400U, 1, 0);
    void* first_400u = box_.open_device(k400U, 0, 0);
    void* first_200u = box_.open_device(k200U, 0, 0);
    ASSERT_NE(second_400u, nullptr);
    ASSERT_NE(first_400u, nullptr);
    ASSERT_NE(first_200u, nullptr);
    EXPECT_EQ(box_.open_device(k200U, 1, 0), nullptr) << "one 200U only";
    EXPECT_EQ(box_.open_device(k100U, 0, 0), nullptr) << "no 100U";
    EXPECT_EQ(box_.open_device(k400U, 0, 0), nullptr) << "open already";

    const auto facts_401 = facts(second_400u);
    EXPECT_EQ(facts_401.hardware_type, "USBCANFD-400U");
    EXPECT_EQ(facts_401.serial, "ZLG0401");
    EXPECT_EQ(facts_401.can_num, 4U);
    const auto facts_001 = facts(first_200u);
    EXPECT_EQ(facts_001.hardware_type, "USBCANFD-200U");
    EXPECT_EQ(facts_001.serial, "ZLG0001");
    EXPECT_EQ(facts_001.can_num, 2U);
    EXPECT_EQ(box_.call_log("ZCAN_OpenDevice"),
              "ZCAN_OpenDevice(76, 1, 0) = dev2\n"
              "ZCAN_OpenDevice(76, 0, 0) = dev1\n"
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_OpenDevice(41, 1, 0) = null\n"
              "ZCAN_OpenDevice(42, 0, 0) = null\n"
              "ZCAN_OpenDevice(76, 0, 0) = null\n");

    // Its model's channels, each with a module of its own, named by the box's place.
    EXPECT_EQ(init_channel(first_400u, 4), nullptr);
    // A 400U has channels 0 to 3, so 3 is the last that can be set up and 4 gives null.
    void* channel = init_channel(first_400u, 3);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(box_.start_can(channel), 1U);
    EXPECT_FALSE(knock(channel).empty());
    // The handshake went through the box at place 1. The other 400U has the same channel number,
    // yet its module must stay on USB.
    EXPECT_EQ(box_.module_on_canfd(1, 3), 1);
    EXPECT_EQ(box_.module_on_canfd(2, 3), 0);

    // Unplugged by its place: the second 400U is gone, the first stays.
    box_.close_device(second_400u);
    box_.unplug(2);
    // The number given to unplug counts over the whole list: 2 is the 400U with index 1 among its
    // model.
    EXPECT_EQ(box_.open_device(k400U, 1, 0), nullptr);
    EXPECT_EQ(box_.is_online(first_400u), 2U);
}

TEST_P(BoxList, LenientOpenFindsTheIndexthBoxOfTheWholeListUnderAnyNumber) {
    set_environment("TALO_SIM_BOXES", "USBCANFD-400U:A4,USBCANFD-MINI:M1");
    set_environment("TALO_SIM_LENIENT_OPEN", "1");
    // Type 41 fits neither box of the list. Index 1 alone decides here and gives the MINI, which
    // is dev1.
    void* mini = box_.open_device(k200U, 1, 0);
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(facts(mini).hardware_type, "USBCANFD-MINI");
    EXPECT_EQ(facts(mini).can_num, 1U);
    void* four = box_.open_device(999, 0, 0);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(facts(four).serial, "A4");
    EXPECT_EQ(box_.open_device(k400U, 2, 0), nullptr);
    EXPECT_EQ(box_.call_log("ZCAN_OpenDevice"),
              "ZCAN_OpenDevice(41, 1, 0) = dev1\n"
              "ZCAN_OpenDevice(999, 0, 0) = dev0\n"
              "ZCAN_OpenDevice(76, 2, 0) = null\n");
}

TEST_P(BoxList, UnreadableListOpensNothingAndTheCallLogSaysWhy) {
    struct Case {
        const char* list;
        const char* why;  // empty: a list with no box
    };
    // A wrong entry is named by its number counted from 1, with the spaces around it cut off. One
    // wrong entry voids the list: in the third case the 200U in entry 1 is well formed, and
    // opening it still fails.
    const Case cases[] = {
        {"none", ""},
        {" none ", ""},
        {"USBCANFD-200U:A,USBCANFD-300U:B", "entry 2 \"USBCANFD-300U:B\": unknown model"},
        {"USBCANFD-200U:A,", "entry 2 \"\": no \":\" between model and serial"},
        {"USBCANFD-200U", "entry 1 \"USBCANFD-200U\": no \":\" between model and serial"},
        {"USBCANFD-200U: ", "entry 1 \"USBCANFD-200U:\": empty serial"},
        {"USBCANFD-200U:01234567890123456789",
         "entry 1 \"USBCANFD-200U:01234567890123456789\": serial longer than 19 characters"},
        {"USBCANFD-200U:AB\tC", "entry 1 \"USBCANFD-200U:AB\tC\": serial not printable ASCII"},
    };
    for (const auto& c : cases) {
        // The variable is set after the reset, and open_device is the next call and reads it
        // again. The reset also empties the log, so each pass compares one line.
        box_.reset();
        set_environment("TALO_SIM_BOXES", c.list);
        EXPECT_EQ(box_.open_device(k200U, 0, 0), nullptr) << c.list;
        const std::string why = *c.why == '\0' ? "" : std::string("; TALO_SIM_BOXES ") + c.why;
        EXPECT_EQ(box_.call_log("ZCAN_OpenDevice"), "ZCAN_OpenDevice(41, 0, 0) = null" + why + "\n")
            << c.list;
    }
    // An empty list is no list, as on Windows, where an empty variable is an unset one.
    box_.reset();
    set_environment("TALO_SIM_BOXES", "");
    void* only = box_.open_device(999, 3, 0);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(facts(only).serial, build_.zlg ? "SIMZLG00000001" : "SIMCX000000001");
    box_.close_device(only);

    // A serial of nineteen characters is the most the record holds with its NUL.
    box_.reset();
    // The digits fill bytes 11 to 29 and the NUL takes byte 30, just before the hardware type at
    // 31.
    set_environment("TALO_SIM_BOXES", "USBCANFD-200U:0123456789012345678");
    void* device = box_.open_device(k200U, 0, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(facts(device).serial, "0123456789012345678");
}

}  // namespace
}  // namespace talo::sim::testing
