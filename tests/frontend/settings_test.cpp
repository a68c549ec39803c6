/*
 * Checks how the settings a user chooses become the configuration of a bridge run, and which
 * settings are refused with which message. Most tests pass a BridgeSettings with a few fields
 * changed through build_bridge_config and compare the result; those about refusals go through a
 * helper that turns the exception into its text. The messages are compared whole, so rewording one
 * in the program means changing it here too. The last test checks the IPv4 rule for host options
 * on its own, without building a configuration. Nothing here opens a device or a socket.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "frontend/settings.hpp"

namespace talo {
namespace {

// Gives the message of the refusal, or "accepted" when the configuration could be built. Only
// invalid_argument is caught; an exception of another type leaves the helper and fails the test.
std::string refusal(const BridgeSettings& settings) {
    try {
        build_bridge_config(settings);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "accepted";
}

TEST(GuiSettings, DefaultsGiveTheWindowsConfiguration) {
    const auto config = build_bridge_config(BridgeSettings{});
    EXPECT_EQ(config.bus.adapter, "zlg");
    EXPECT_EQ(config.bus.channel, "USBCANFD_200U:0:0");
    EXPECT_EQ(config.bus.nominal_bitrate, 1'000'000);
    EXPECT_EQ(config.bus.data_bitrate, 5'000'000);
    EXPECT_EQ(config.bus.zlg_device_type, DeviceTypeValue{"USBCANFD_200U"});
    EXPECT_EQ(config.bus.zlg_device_index, 0);
    EXPECT_EQ(config.bus.zlg_channel_index, 0);
    // Only the fields of the chosen vendor are filled; with ZLG chosen, those of the other ZCAN
    // library stay empty.
    EXPECT_TRUE(is_absent(config.bus.cx_device_type));
    EXPECT_FALSE(config.bus.cx_channel_index.has_value());
    EXPECT_FALSE(config.udp_bind_host.has_value());  // decided at the bind: 127.0.0.1
    EXPECT_EQ(udp_bind_host_for(config), "127.0.0.1");
    EXPECT_EQ(config.udp_bind_port, 9000);
    EXPECT_EQ(config.udp_peer_host, "127.0.0.1");
    EXPECT_EQ(config.udp_peer_port, 9001);
    EXPECT_EQ(config.module_id, 1);
    EXPECT_TRUE(config.verbose);
    EXPECT_TRUE(config.release_usb_on_exit);
    EXPECT_TRUE(config.startup_handshake);
    EXPECT_FALSE(config.handshake_only);
    EXPECT_TRUE(config.reconnect);
    // Neither hook was passed, so both must come out empty rather than as some default object.
    EXPECT_EQ(config.stop_event, nullptr);
    EXPECT_FALSE(config.log_handler);
}

TEST(GuiSettings, AdapterKeyIsLowerCasedAndFillsItsVendorFields) {
    const auto zlg = build_bridge_config(BridgeSettings{.adapter = "ZLG"});
    EXPECT_EQ(zlg.bus.adapter, "zlg");

    const auto cx = build_bridge_config(BridgeSettings{.adapter = "Cx", .channel_index = 1});
    EXPECT_EQ(cx.bus.channel, "USBCANFD_200U:0:1");
    EXPECT_EQ(cx.bus.cx_device_type, DeviceTypeValue{"USBCANFD_200U"});
    EXPECT_EQ(cx.bus.cx_channel_index, 1);
    EXPECT_TRUE(is_absent(cx.bus.zlg_device_type));

    // PCAN channels are numbered from 1 in their names while the setting counts from 0, so index 1
    // becomes PCAN_USBBUS2.
    const auto pcan = build_bridge_config(BridgeSettings{.adapter = "PCAN", .channel_index = 1});
    EXPECT_EQ(pcan.bus.adapter, "pcan");
    EXPECT_EQ(pcan.bus.channel, "PCAN_USBBUS2");
    auto expected = BusConfig{.adapter = "pcan", .channel = "PCAN_USBBUS2"};
    // Comparing the whole BusConfig also proves that no ZLG or Chuangxin field was filled on the
    // way.
    EXPECT_EQ(pcan.bus, expected);
}

// Some cases hold two faults to fix the order of the checks: adapter "Bad" with channel 5 must
// name the adapter, and channel 2 with module 0 must name the channel. The key " zlg" shows that
// case is ignored but spaces are not.
TEST(GuiSettings, RefusesInOrderWithTheFirstFailure) {
    struct Case {
        BridgeSettings settings;
        std::string message;
    };
    // Fields not named keep their defaults, which are valid, so each case fails only for what it
    // sets.
    const Case cases[] = {
        {{.adapter = "zlgcan"}, "不支持的 CANFD 设备类型: zlgcan"},
        {{.adapter = " zlg"}, "不支持的 CANFD 设备类型:  zlg"},
        {{.adapter = "Bad", .channel_index = 5}, "不支持的 CANFD 设备类型: Bad"},
        {{.channel_index = 2, .module_id = 0}, "CANFD 通道应为 0-1，当前为 2"},
        {{.channel_index = -1}, "CANFD 通道应为 0-1，当前为 -1"},
        {{.module_id = 0}, "模组 ID应为 1-127，当前为 0"},
        {{.module_id = 128}, "模组 ID应为 1-127，当前为 128"},
        {{.udp_bind_port = 0}, "桥接转发端口应为 1-65535，当前为 0"},
        {{.udp_bind_port = 65536}, "桥接转发端口应为 1-65535，当前为 65536"},
        {{.udp_peer_port = 0}, "Vantorel 接收端口应为 1-65535，当前为 0"},
        {{.udp_peer_port = 65536}, "Vantorel 接收端口应为 1-65535，当前为 65536"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.settings), c.message);
    }
}

// Takes both ends of each range, and shows what is deliberately not checked here: bit rates of 0
// and -7 pass through unchanged, and the two UDP ports may be equal.
TEST(GuiSettings, AcceptsBoundsAnyBitRateAndEqualPorts) {
    const BridgeSettings accepted[] = {
        {.channel_index = 1, .module_id = 127, .udp_bind_port = 65535, .udp_peer_port = 1},
        {.module_id = 1, .udp_bind_port = 1, .udp_peer_port = 65535},
        {.nominal_bitrate = 0, .data_bitrate = -7, .udp_bind_port = 9000, .udp_peer_port = 9000},
    };
    for (const auto& settings : accepted) {
        EXPECT_EQ(refusal(settings), "accepted");
    }
    const auto config =
        build_bridge_config(BridgeSettings{.nominal_bitrate = 0, .data_bitrate = -7});
    EXPECT_EQ(config.bus.nominal_bitrate, 0);
    EXPECT_EQ(config.bus.data_bitrate, -7);
}

// The box of a ZCAN model: its channels bound the channel, its device indices 0-7; the serial
// a scan found is handed to the run. Chuangxin's library knows one model only, whatever the
// settings name.
TEST(GuiSettings, ZcanModelIndexAndSerialMakeTheBusOfTheRun) {
    struct Refused {
        BridgeSettings settings;
        std::string message;
    };
    // The upper bound follows the model: 3 for a 400U, 0 for a MINI. With "cx" the model is
    // ignored, so an unknown one is no error and an 800U still allows only channels 0 and 1; the
    // device index is checked all the same.
    const Refused refused[] = {
        {{.channel_index = 5, .device_model = "USBCANFD-400U"}, "CANFD 通道应为 0-3，当前为 5"},
        {{.channel_index = 1, .device_model = "USBCANFD-MINI"}, "CANFD 通道应为 0-0，当前为 1"},
        {{.device_index = 8}, "设备索引应为 0-7，当前为 8"},
        {{.device_index = -1}, "设备索引应为 0-7，当前为 -1"},
        {{.device_model = "USBCANFD-300U"}, "不支持的 USBCANFD 型号: USBCANFD-300U"},
        {{.device_model = ""}, "不支持的 USBCANFD 型号: "},
        {{.adapter = "cx", .device_model = "USBCANFD-300U", .device_index = 8},
         "设备索引应为 0-7，当前为 8"},
        {{.adapter = "cx", .channel_index = 2, .device_model = "USBCANFD-800U"},
         "CANFD 通道应为 0-1，当前为 2"},
        {{.adapter = "pcan", .channel_index = 16}, "CANFD 通道应为 0-15，当前为 16"},
    };
    for (const auto& [settings, message] : refused) {
        EXPECT_EQ(refusal(settings), message);
    }

    // The model is accepted in lower case and with an underscore, and the spaces round the serial
    // are removed. The channel name joins model, device index and channel: 400U, 1 and 3 give
    // USBCANFD_400U:1:3.
    const auto zlg = build_bridge_config(BridgeSettings{.channel_index = 3,
                                                        .device_model = "usbcanfd_400u",
                                                        .device_index = 1,
                                                        .serial = " ZLG0123 "});
    EXPECT_EQ(zlg.bus.channel, "USBCANFD_400U:1:3");
    EXPECT_EQ(zlg.bus.zlg_device_type, DeviceTypeValue{"USBCANFD_400U"});
    EXPECT_EQ(zlg.bus.zlg_device_index, 1);
    EXPECT_EQ(zlg.bus.zlg_channel_index, 3);
    EXPECT_EQ(zlg.bus.device_serial, "ZLG0123");

    // Index 7 is the highest allowed. The model "nonsense" must leave no trace: the name and the
    // type are those of the one model this library knows.
    const auto cx = build_bridge_config(BridgeSettings{
        .adapter = "cx", .channel_index = 1, .device_model = "nonsense", .device_index = 7});
    EXPECT_EQ(cx.bus.channel, "USBCANFD_200U:7:1");
    EXPECT_EQ(cx.bus.cx_device_type, DeviceTypeValue{"USBCANFD_200U"});
    EXPECT_EQ(cx.bus.cx_device_index, 7);
    EXPECT_FALSE(cx.bus.device_serial.has_value());

    // no serial, or none for PCAN: the index opens whatever box it holds
    for (const BridgeSettings& settings :
         {BridgeSettings{.serial = "  "}, BridgeSettings{.adapter = "pcan", .serial = "5"}}) {
        // A serial of spaces only is empty once trimmed and counts as none, so the run does not
        // look for a box with a blank serial.
        EXPECT_FALSE(build_bridge_config(settings).bus.device_serial.has_value());
    }
    // PCAN uses neither model nor device index, so "nonsense" and 9, which is out of range for a
    // ZCAN box, are accepted and must not reach the configuration. Channel 15, the last one,
    // becomes PCAN_USBBUS16.
    const auto pcan = build_bridge_config(BridgeSettings{
        .adapter = "pcan", .channel_index = 15, .device_model = "nonsense", .device_index = 9});
    EXPECT_EQ(pcan.bus, (BusConfig{.adapter = "pcan", .channel = "PCAN_USBBUS16"}));
}

TEST(GuiSettings, ReconnectSwitchIsPassedOnAsChosen) {
    // Both values are tried, since a configuration that ignored the setting would still pass with
    // the default of true.
    for (const bool reconnect : {true, false}) {
        EXPECT_EQ(build_bridge_config(BridgeSettings{.reconnect = reconnect}).reconnect, reconnect);
    }
}

TEST(GuiSettings, HooksArePassedThrough) {
    auto flag = std::make_shared<EventFlag>();
    const auto config = build_bridge_config(BridgeSettings{}, flag, [](const std::string&) {});
    // Compares the pointers: the run must hold the caller's own flag, as setting a copy would not
    // stop it.
    EXPECT_EQ(config.stop_event, flag);
    // A lambda cannot be compared with the stored handler, so only its presence is checked.
    EXPECT_TRUE(config.log_handler);
}

// Entries are looked up by position, so reordering a table fails here even when its contents stay
// the same.
TEST(GuiSettings, OptionTables) {
    ASSERT_EQ(ADAPTER_OPTIONS.size(), 3U);
    EXPECT_EQ(ADAPTER_OPTIONS[0].label, "周立功 ZLG");
    EXPECT_EQ(ADAPTER_OPTIONS[1].label, "创芯 ControlCANFD");
    EXPECT_EQ(ADAPTER_OPTIONS[2].key, "pcan");
    ASSERT_EQ(BITRATE_OPTIONS.size(), 4U);
    EXPECT_EQ(BITRATE_OPTIONS[0].label, "1M + 5M");
    EXPECT_EQ(BITRATE_OPTIONS[3].data_bitrate, 1'000'000);
    // No model or device index is given, so the name falls back to the 200U at index 0.
    EXPECT_EQ(detail::channel_name("zlg", 1), "USBCANFD_200U:0:1");
    EXPECT_EQ(detail::channel_name("pcan", 0), "PCAN_USBBUS1");
}

// Host options take dotted-decimal IPv4 only. Leading zeros are refused: some systems read
// "010" as octal 8, others refuse it, so the text would not mean the same address everywhere.
TEST(Ipv4Host, AcceptsFourDecimalNumbersUpTo255Only) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // Near misses, most with one fault each: a number over 255, too few or too many numbers, an
    // empty one, a space, a sign, a leading zero. A single "0" is valid while "00" is not.
    const Case cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.10.200", true},
        {"10.0.0.9", true},
        {"localhost", false},
        {"256.0.0.1", false},
        {"1.2.3.1000", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {".1.2.3", false},
        {"1..2.3", false},
        {" 127.0.0.1", false},
        {"127.0.0.1 ", false},
        {"127.0.0.01", false},
        {"00.0.0.0", false},
        {"+1.2.3.4", false},
        {"1.2.3.-4", false},
        {"0x7f.0.0.1", false},
        {"１27.0.0.1", false},  // a full-width digit
        {"2130706433", false},  // one number for the whole address
        {"::1", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        // Names the text in the message of a failure, as the checks below are the same for every
        // case.
        SCOPED_TRACE(std::string(text));
        if (accepted) {
            EXPECT_NO_THROW(detail::validate_ipv4_host("--peer-host", text));
            // Skips the refusal check below, which would report an accepted text as a failure.
            continue;
        }
        try {
            detail::validate_ipv4_host("--peer-host", text);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the remaining texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // what() gives a char pointer; the std::string on the other side makes this a
            // comparison of contents and not of addresses. The message must repeat the refused
            // text unchanged, spaces included.
            EXPECT_EQ(error.what(),
                      "--peer-host 应为点分十进制 IPv4 地址（例如 127.0.0.1），当前为 " +
                          std::string(text));
        }
    }
}

}  // namespace
}  // namespace talo
