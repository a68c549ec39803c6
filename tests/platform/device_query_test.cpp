#include "platform/device_query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_info.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// On Windows the tests run the stand-in powershell.exe beside this program by its full path,
// which answers after TALO_FAKE_POWERSHELL: "list", "fail" (exit code 3) or "hang" (past the
// time limit).
std::filesystem::path stand_in_powershell() {
    return executable_path().parent_path() / "powershell.exe";
}

TEST(DetectWindowsCanfdDevices, KeepsTrimmedLinesOfASuccessfulQueryOnly) {
    if (!testing::kOnWindows) {
        EXPECT_TRUE(detect_windows_canfd_devices().empty());
        EXPECT_TRUE(detail::detect_windows_canfd_devices(stand_in_powershell()).empty());
        return;
    }
    const testing::ScopedVariable restore("TALO_FAKE_POWERSHELL");
    testing::set_environment("TALO_FAKE_POWERSHELL", "list");
    const std::vector<std::string> listed = {
        "OK|Ports|USB-CAN FD (COM3)|USB\\VID_04CC&PID_1240\\6&1",
        "Unknown|CAN|ZLG USBCANFD-200U|USB\\VID_3068\\0",
        "OK|CAN|创芯科技 USBCANFD 通道 0|USB\\VID_04D8&PID_0053\\CX01",
        "OK|USB|创\uFFFD|X",
    };
    EXPECT_EQ(detail::detect_windows_canfd_devices(stand_in_powershell()), listed);

    testing::set_environment("TALO_FAKE_POWERSHELL", "fail");
    EXPECT_TRUE(detail::detect_windows_canfd_devices(stand_in_powershell()).empty());

    testing::set_environment("TALO_FAKE_POWERSHELL", "hang");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(detail::detect_windows_canfd_devices(stand_in_powershell()).empty());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(7900));
    EXPECT_LT(waited, std::chrono::seconds(12));
}

TEST(WindowsPowershellPath, IsTheOneBelowTheSystemFolder) {
    const auto path = windows_powershell_path();
    if (!testing::kOnWindows) {
        EXPECT_TRUE(path.empty());
        return;
    }
    const auto system_root = environment_variable("SystemRoot");
    ASSERT_TRUE(system_root.has_value());
    // Compared as keys, because the variable's spelling may differ from the returned path in case
    // or separators.
    EXPECT_EQ(path_compare_key(path),
              path_compare_key(path_from_utf8(*system_root) / "System32" / "WindowsPowerShell" /
                               "v1.0" / "powershell.exe"));
    EXPECT_TRUE(path.is_absolute());
}

TEST(DetectWindowsCanfdDevices, NeverRunsAPowershellBesideTheProgramOrInTheWorkingFolder) {
    if (!testing::kOnWindows) {
        GTEST_SKIP() << "no device query here";
    }
    // The stand-in lies in this program's folder, which is also made the working folder: a
    // search by name would run it and get its listing.
    const testing::ScopedVariable restore("TALO_FAKE_POWERSHELL");
    testing::set_environment("TALO_FAKE_POWERSHELL", "list");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(executable_path().parent_path());
    const auto devices = detect_windows_canfd_devices();
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked.
    std::filesystem::current_path(previous);
    for (const auto& line : devices) {
        EXPECT_EQ(line.find("USB-CAN FD (COM3)"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace talo::platform
