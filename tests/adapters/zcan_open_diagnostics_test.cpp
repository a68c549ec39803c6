/*
 * Compares the text built for a failed device open, whole or by its tail, so wording, order and
 * line breaks all count. The tests pass vendor, channel, driver path, error code, error text and
 * device list straight to the formatter, so no driver or hardware is involved. The last test
 * checks by itself the name match that the look-alike hint rests on.
 */
#include "adapters/zcan_open_diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talo::zcan {
namespace {

const ZcanChannelSpec kSpec{41, "USBCANFD_200U", 0, 1};
const char* const kZlgAdvice =
    "请确认周立功 ZLG 驱动已安装、设备型号和索引正确，并关闭 ZCANPRO 或其它占用 CAN 盒的软件。";
const char* const kCxAdvice =
    "请确认创芯 ControlCANFD 驱动已安装、设备型号和索引正确，并关闭其它占用 CAN 盒的软件。";
const char* const kLookAlikeHint =
    "检测到的设备名像周立功 USBCANFD 系列；如果当前插入的是该设备，请在向导中选择“周立功”，"
    "并选择对应型号（例如 USBCANFD_100U 或 USBCANFD_MINI），不要选择“创芯科技”。";

TEST(OpenDeviceError, WithNothingToAddHasTwoLines) {
    EXPECT_EQ(format_open_device_error(kZlg, kSpec, "C:\\drv\\zlgcan.dll", 0, "", {}),
              std::string("打开周立功设备失败 USBCANFD_200U:0:1 (device_type=41, device_index=0, "
                          "dll=C:\\drv\\zlgcan.dll)\n") +
                  kZlgAdvice);
    // An empty driver path is written as "unknown". Error code 0 drops the whole LastError line,
    // so the text "ignored" must not appear.
    EXPECT_EQ(format_open_device_error(kChuangxin, kSpec, "", 0, "ignored", {}),
              std::string("打开创芯设备失败 USBCANFD_200U:0:1 (device_type=41, device_index=0, "
                          "dll=unknown)\n") +
                  kCxAdvice);
}

TEST(OpenDeviceError, NamesTheLastErrorAndTheFirstEightDevices) {
    std::vector<std::string> devices;
    for (int i = 1; i <= 9; ++i) {
        devices.push_back("OK|USB|CAN box " + std::to_string(i) + "|USB\\VID_" + std::to_string(i));
    }
    // This is the tenth entry. The list in the message stops after eight, so "CAN box 9" and this
    // one must both be absent from it.
    devices.push_back("OK|USB|ZLG USBCANFD-100U|USB\\VID_04CC");
    const std::string shown =
        "Windows 当前检测到的 CAN/USB 相关设备: OK|USB|CAN box 1|USB\\VID_1; "
        "OK|USB|CAN box 2|USB\\VID_2; OK|USB|CAN box 3|USB\\VID_3; OK|USB|CAN box 4|USB\\VID_4; "
        "OK|USB|CAN box 5|USB\\VID_5; OK|USB|CAN box 6|USB\\VID_6; OK|USB|CAN box 7|USB\\VID_7; "
        "OK|USB|CAN box 8|USB\\VID_8";
    const std::string first_line =
        "(device_type=41, device_index=0, dll=D:\\ControlCANFD.dll)\nWindows LastError=31: ";

    // The look-alike shows up only in the tenth line, which is not shown, yet gives the hint.
    const std::string cx =
        format_open_device_error(kChuangxin, kSpec, "D:\\ControlCANFD.dll", 31,
                                 "A device attached is not functioning.", devices);
    EXPECT_TRUE(cx.ends_with(first_line + "A device attached is not functioning.\n" + shown + "\n" +
                             kLookAlikeHint + "\n" + kCxAdvice))
        << cx;

    // With the same devices the ZLG vendor gets no hint, since the hint tells the user to switch
    // to that vendor. An empty error text also drops the ": " after the code.
    const std::string zlg =
        format_open_device_error(kZlg, kSpec, "D:\\ControlCANFD.dll", 31, "", devices);
    EXPECT_TRUE(zlg.ends_with("dll=D:\\ControlCANFD.dll)\nWindows LastError=31\n" + shown + "\n" +
                              kZlgAdvice))
        << zlg;
}

TEST(OpenDeviceError, LooksLikeZlgUsbcanfd) {
    // Case does not matter, and a hyphen, space or underscore may stand before the model. The
    // family name alone is not enough: "USBCANFD-400U" must fail.
    for (const char* yes : {"ZLG USBCANFD-100U", "usbcanfd mini", "x|USBCANFD_200U|y"}) {
        EXPECT_TRUE(looks_like_zlg_usbcanfd(yes)) << yes;
    }
    for (const char* no : {"USBCANFD-400U", "USBCAN-2E-U", "PCAN-USB FD", ""}) {
        EXPECT_FALSE(looks_like_zlg_usbcanfd(no)) << no;
    }
}

}  // namespace
}  // namespace talo::zcan
