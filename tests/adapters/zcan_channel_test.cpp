/*
 * Checks how a channel selection becomes a device type, a device index and a channel index, by
 * parsing alone and without a driver or a box. The tests go from the parts to the whole: one
 * channel index, one device type, then a BusConfig whose channel text is laid over the vendor's
 * own fields. Failures come in two kinds that callers can tell apart: std::invalid_argument for a
 * number that does not read, and AdapterOpenError, with the vendor's wording, for a selection that
 * is malformed, unknown or out of range.
 */
#include "adapters/zcan_channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "transport/errors.hpp"

namespace talo::zcan {
namespace {

TEST(ChannelIndex, TakesPrefixedDecimalOrAnAutoBaseInteger) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // After a can, ch or channel prefix in either case the digits are decimal, so CH01 is 1.
    // Without a prefix the base follows the notation, as in 0x1. The value -1 is accepted here
    // because the range is checked only when the whole selection is parsed.
    const Case cases[] = {{"can1", 1}, {"CH01", 1}, {"Channel2", 2}, {"ch0", 0},
                          {" 3 ", 3},  {"0x1", 1},  {"-1", -1},      {"CAN10", 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_channel_index(c.text), c.value) << c.text;
    }
    // A prefix must be followed by plain decimal digits, without sign or base, and a bare number
    // may not have a leading zero: 08 is refused although CH01 reads.
    for (const char* bad : {"ch", "chan1", "ch0x1", "1.5", "can-1", "08", ""}) {
        EXPECT_THROW(parse_channel_index(bad), std::invalid_argument) << bad;
    }
}

TEST(DeviceType, NumbersNamesAndTheVendorsPrefixRules) {
    struct Case {
        const ZcanVendor* vendor;
        DeviceTypeValue value;
        std::int64_t number;
        std::string name;
    };
    // An unset or blank value means type 41. Names are matched after upper-casing and turning
    // hyphens and blanks into underscores; ZLG also drops a leading ZCAN_, while for Chuangxin
    // that spelling is a name of its own and is kept. Several names can share a number: 48 alone
    // shows as CANFDNET_TCP, but CANFDNET_200U_TCP keeps the name given. A number without a name
    // is not refused and is shown as its digits.
    const Case cases[] = {
        {&kZlg, std::monostate{}, 41, "USBCANFD_200U"},
        {&kZlg, std::string(" "), 41, "USBCANFD_200U"},
        {&kZlg, std::string("zcan-usbcanfd 200u"), 41, "USBCANFD_200U"},
        {&kZlg, std::string("0x29"), 41, "USBCANFD_200U"},
        {&kZlg, std::string("48"), 48, "CANFDNET_TCP"},
        {&kZlg, std::string("CANFDNET_200U_TCP"), 48, "CANFDNET_200U_TCP"},
        {&kZlg, std::int64_t{12}, 12, "CANETUDP"},
        {&kZlg, std::int64_t{63}, 63, "PCIE_CANFD_200U_EX"},
        {&kZlg, std::int64_t{99}, 99, "VIRTUAL_DEVICE"},
        {&kZlg, std::int64_t{200}, 200, "200"},
        {&kZlg, std::string("30"), 30, "30"},
        {&kChuangxin, std::string("ZCAN_USBCANFD_200U"), 41, "ZCAN_USBCANFD_200U"},
        {&kChuangxin, std::string("USBCANFD_200U"), 41, "USBCANFD_200U"},
        {&kChuangxin, std::string("zcan-usbcanfd-100u-mini"), 43, "USBCANFD_100U_MINI"},
        {&kChuangxin, std::string("VCI_USBCAN_2E_U"), 21, "VCI_USBCAN_2E_U"},
        {&kChuangxin, std::int64_t{43}, 43, "USBCANFD_MINI"},
        {&kChuangxin, std::int64_t{99}, 99, "99"},
    };
    for (const auto& c : cases) {
        const auto [number, name] = parse_device_type(*c.vendor, c.value);
        EXPECT_EQ(number, c.number) << c.name;
        EXPECT_EQ(name, c.name) << c.number;
    }
}

// Returns the message of an AdapterOpenError. Any other exception passes through and fails the
// test, and an action that throws nothing yields a text that matches no expected message.
std::string open_error(const std::function<void()>& action) {
    try {
        action();
    } catch (const AdapterOpenError& error) {
        return error.what();
    }
    return "no AdapterOpenError";
}

TEST(DeviceType, UnknownNameListsTheVendorsNamesInCharacterOrder) {
    // In character order the underscore comes after digits and capitals, so PCIE9221 stands before
    // PCIE_9220 and USBCAN_2E_U after all the USBCANFD names.
    EXPECT_EQ(
        open_error([] { parse_device_type(kZlg, std::string("usbcanfd-999")); }),
        "不支持的周立功设备类型 'usbcanfd-999'；支持的名称: BG002, BG004, CAN232, CANDTU_100UR, "
        "CANDTU_200UR, CANDTU_MINI, CANDTU_NET, CANDTU_NET_400, CANETE, CANETTCP, CANETUDP, "
        "CANFDBLUE_200U, CANFDBRIDGE_PLUS, CANFDCOM_100IE, CANFDDTU_200U, CANFDDTU_300U, "
        "CANFDDTU_400_TCP, CANFDDTU_400_UDP, CANFDDTU_600EWGR_TCP, CANFDDTU_600EWGR_UDP, "
        "CANFDDTU_800ER_TCP, CANFDDTU_800ER_UDP, CANFDDTU_800EWGR_TCP, CANFDDTU_800EWGR_UDP, "
        "CANFDDTU_CASCADE_TCP, CANFDDTU_CASCADE_UDP, CANFDNET_100U_TCP, CANFDNET_100U_UDP, "
        "CANFDNET_200U_TCP, CANFDNET_200U_UDP, CANFDNET_400U_TCP, CANFDNET_400U_UDP, "
        "CANFDNET_800U_TCP, CANFDNET_800U_UDP, CANFDNET_TCP, CANFDNET_UDP, CANFDWIFI_100U_TCP, "
        "CANFDWIFI_100U_UDP, CANFDWIFI_200U_TCP, CANFDWIFI_200U_UDP, CANFDWIFI_TCP, "
        "CANFDWIFI_UDP, CANLITE, CANREPLAY, CANSCOPE, CLOUD, DNP9810, EG20T_CAN, ISA5420, "
        "ISA9620, MINI_PCIE_CANFD, OFFLINE_DEVICE, PC104CAN, PC104CAN2, PCI5010U, PCI5020U, "
        "PCI5110, PCI5121, PCI9810, PCI9820, PCI9820I, PCI9840, PCIE9110, PCIE9120, PCIE9140, "
        "PCIE9221, PCIE_9220, PCIE_CANFD_100U, PCIE_CANFD_100U_EX, PCIE_CANFD_1200U, "
        "PCIE_CANFD_200U, PCIE_CANFD_200U_EX, PCIE_CANFD_200U_M2, PCIE_CANFD_200U_MINI, "
        "PCIE_CANFD_400U, PCIE_CANFD_400U_EX, PCIE_CANFD_800U, USBCAN1, USBCAN2, USBCANFD_100U, "
        "USBCANFD_200U, USBCANFD_400U, USBCANFD_800H, USBCANFD_800U, USBCANFD_MINI, "
        "USBCAN_2E_U, USBCAN_4E_U, USBCAN_8E_U, USBCAN_E_U, VIRTUAL_DEVICE, WIFICAN_TCP, "
        "WIFICAN_UDP, ZPSCANFD_TCP, ZPSCANFD_USB");
    // The type is one ZLG knows, which shows that each vendor looks only in its own table.
    EXPECT_EQ(open_error([] { parse_device_type(kChuangxin, std::string("PCIE_CANFD_200U")); }),
              "不支持的创芯设备类型 'PCIE_CANFD_200U'；支持的名称: USBCANFD_100U, "
              "USBCANFD_100U_MINI, USBCANFD_200U, USBCANFD_MINI, USBCAN_2E_U, USBCAN_E_U, "
              "VCI_USBCAN_2E_U, VCI_USBCAN_E_U, ZCAN_USBCANFD_100U, ZCAN_USBCANFD_200U, "
              "ZCAN_USBCANFD_MINI");
    // The name is quoted as given, with a quote inside it shown the way a reader expects.
    EXPECT_TRUE(open_error([] {
                    // A name containing a single quote is put in double quotes. Only the start is
                    // compared, as the list of names is checked above.
                    parse_device_type(kZlg, std::string("it's"));
                }).starts_with("不支持的周立功设备类型 \"it's\"；"));
}

// None of the three values equals its default of 41, 0 and 0, so an expected spec shows whether a
// part came from these fields or from a fallback.
BusConfig zlg_fields(const char* channel) {
    return BusConfig{.adapter = "zlg",
                     .channel = channel,
                     .zlg_device_type = std::string("USBCANFD_100U"),
                     .zlg_device_index = 2,
                     .zlg_channel_index = 1};
}

TEST(ChannelSpec, ChannelTextOverridesTheVendorFields) {
    struct Case {
        const char* channel;
        ZcanChannelSpec spec;
    };
    // One part is a channel and three are type, device and channel. With two, the first is a
    // device index if it is a number and a type if it is a name: 3:0 changes the device,
    // USBCANFD_200U/CH0 the type. A part left empty keeps its field, and so does the whole text
    // when it is blank or a PCAN channel name.
    const Case cases[] = {
        {"", {42, "USBCANFD_100U", 2, 1}},
        {"   ", {42, "USBCANFD_100U", 2, 1}},
        {"PCAN_USBBUS3", {42, "USBCANFD_100U", 2, 1}},
        {"pcan_usbbus1", {42, "USBCANFD_100U", 2, 1}},
        {"0", {42, "USBCANFD_100U", 2, 0}},
        {"ch0", {42, "USBCANFD_100U", 2, 0}},
        {"3:0", {42, "USBCANFD_100U", 3, 0}},
        {"USBCANFD_200U/CH0", {41, "USBCANFD_200U", 2, 0}},
        {"ZCAN_USBCANFD_MINI:0:can1", {43, "USBCANFD_MINI", 0, 1}},
        {" USBCANFD_800U : 1 : 7 ", {59, "USBCANFD_800U", 1, 7}},
        {"0x29:0x1:0b1", {41, "USBCANFD_200U", 1, 1}},
        {"99/0/0", {99, "VIRTUAL_DEVICE", 0, 0}},
        {"::1", {42, "USBCANFD_100U", 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_channel_spec(kZlg, zlg_fields(c.channel)), c.spec) << c.channel;
    }
}

TEST(ChannelSpec, DefaultsAndLabel) {
    const auto spec = parse_channel_spec(kChuangxin, BusConfig{.adapter = "cx"});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(spec, (ZcanChannelSpec{41, "USBCANFD_200U", 0, 0}));
    EXPECT_EQ(spec.label(), "USBCANFD_200U:0:0");
    EXPECT_EQ(
        parse_channel_spec(kChuangxin, BusConfig{.channel = "ZCAN_USBCANFD_200U:1:1"}).label(),
        "ZCAN_USBCANFD_200U:1:1");
    // The vendor's own fields only: ZLG fields do not steer a Chuangxin open.
    EXPECT_EQ(parse_channel_spec(kChuangxin, zlg_fields("")).label(), "USBCANFD_200U:0:0");
}

TEST(ChannelSpec, RefusesMalformedSelectionsWithTheVendorsWords) {
    struct Case {
        const ZcanVendor* vendor;
        BusConfig config;
        std::string message;
    };
    const std::string zlg_format =
        "周立功通道格式无效；请使用 <channel>、<device_index>:<channel> 或 "
        "<device_type>:<device_index>:<channel>";
    const std::string cx_format =
        "创芯通道格式无效；请使用 <channel>、<device_index>:<channel> 或 "
        "<device_type>:<device_index>:<channel>";
    // A text with no filled part or with more than three gets the format message. Numbers that
    // read are then checked for range: 4294967296 is 2^32, one more than 32 bits hold, and
    // 0x10000002A is 2^32 + 42, which would turn into type 42 if its upper bits were dropped.
    const Case cases[] = {
        {&kZlg, BusConfig{.channel = ":"}, zlg_format},
        {&kZlg, BusConfig{.channel = "a:b:c:d"}, zlg_format},
        {&kChuangxin, BusConfig{.channel = " / "}, cx_format},
        {&kZlg, BusConfig{.channel = "", .zlg_device_index = -1}, "周立功设备索引超出范围: -1"},
        {&kZlg, BusConfig{.channel = "-2"}, "周立功通道索引超出范围: -2"},
        {&kChuangxin, BusConfig{.channel = "", .cx_device_index = -3}, "创芯设备索引超出范围: -3"},
        {&kChuangxin, BusConfig{.channel = "", .cx_channel_index = -1}, "创芯通道索引超出范围: -1"},
        {&kChuangxin, BusConfig{.channel = "0:4294967296"}, "创芯通道索引超出范围: 4294967296"},
        // A device type the driver's 32 bits cannot hold is not cut down to another type.
        {&kZlg, BusConfig{.channel = "0x10000002A:0:0"}, "周立功设备类型超出范围: 4294967338"},
        {&kZlg, BusConfig{.channel = "-15:0:1"}, "周立功设备类型超出范围: -15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error([&] { parse_channel_spec(*c.vendor, c.config); }), c.message)
            << c.config.channel;
    }
}

TEST(ChannelSpec, NumberThatDoesNotReadIsAValueError) {
    // Each text has an acceptable number of parts but one that can't be read: a leading zero, a
    // prefix without digits, a stray letter, a fraction. This is not reported as an
    // AdapterOpenError, so code that handles only that type would let it through.
    for (const char* channel : {"USBCANFD_200U:08:1", "1:ch", "USBCANFD_200U:0:x1", "1.5"}) {
        EXPECT_THROW(parse_channel_spec(kZlg, BusConfig{.channel = channel}), std::invalid_argument)
            << channel;
    }
}

}  // namespace
}  // namespace talo::zcan
