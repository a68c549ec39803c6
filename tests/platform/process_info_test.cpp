#include "platform/process_info.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// Restores one environment variable when the test ends.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : name_(name), saved_(environment_variable(name)) {}
    // An empty optional means the variable was unset, so it is removed again; a saved empty string
    // is set as an empty value.
    ~ScopedVariable() { testing::set_environment(name_, saved_ ? saved_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(EnvironmentVariable, TellsUnsetFromEmptyAndKeepsUtf8) {
    const char* name = "TALO_PLATFORM_TEST_VARIABLE";
    const ScopedVariable restore(name);

    testing::set_environment(name, nullptr);
    // Unset must give nullopt and an empty value must give "": ScopedVariable relies on the same
    // difference to restore correctly.
    EXPECT_EQ(environment_variable(name), std::nullopt);
    testing::set_environment(name, "");
    EXPECT_EQ(environment_variable(name), std::optional<std::string>(""));
    testing::set_environment(name, "D:\\驱动\\zlgcan_x64");
    EXPECT_EQ(environment_variable(name), std::optional<std::string>("D:\\驱动\\zlgcan_x64"));
}

TEST(HomeDirectory, FollowsThePlatformsVariable) {
    const char* name = testing::kOnWindows ? "USERPROFILE" : "HOME";
    const ScopedVariable restore(name);
    testing::set_environment(name, "/users/测试");
    EXPECT_EQ(home_directory(), std::optional(path_from_utf8("/users/测试")));
}

TEST(ExecutablePath, NamesThisProgram) {
    const auto path = executable_path();
    EXPECT_TRUE(path.is_absolute()) << path_to_utf8(path);
    EXPECT_EQ(path.stem(), "platform_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path_to_utf8(path);
}

TEST(PathCompareKey, FoldsCaseAndSeparatorsOnWindowsOnly) {
    struct Case {
        const char* path;
        const char* windows_key;
    };
    // On Windows "D:\\Drv/KernelDLLs\\" becomes "d:\\drv\\kerneldlls\\": the slash turns into a
    // backslash, letters are lowered and the separator at the end stays. The last case shows that
    // letters beyond ASCII are folded too. Elsewhere the key is the path unchanged, as case and
    // backslashes are significant there.
    const Case cases[] = {
        {"C:/Tools/ZLG_lib", "c:\\tools\\zlg_lib"},
        {"c:\\tools\\zlg_lib", "c:\\tools\\zlg_lib"},
        {"D:\\Drv/KernelDLLs\\", "d:\\drv\\kerneldlls\\"},
        {"E:/Ärger/CX_V1.21", "e:\\ärger\\cx_v1.21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_compare_key(path_from_utf8(c.path)),
                  testing::kOnWindows ? c.windows_key : c.path)
            << c.path;
    }
}

TEST(PathUtf8, RoundTripsThroughTheNativeForm) {
    const std::string text = "D:/驱动/ControlCANFD.dll";
    const auto path = path_from_utf8(text);
    // The u8 literal is an independent way to the same path; a round trip alone would also pass if
    // both conversions were wrong in matching ways.
    EXPECT_EQ(path, std::filesystem::path(u8"D:/驱动/ControlCANFD.dll"));
    EXPECT_EQ(path_to_utf8(path), text);
    EXPECT_EQ(path_to_utf8(path.filename()), "ControlCANFD.dll");
}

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
    const ScopedVariable restore("TALO_FAKE_POWERSHELL");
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
    // Here too the listing is written first, then the program sleeps for 60 s. The query gives up
    // long before that and drops what it has already read.
    EXPECT_TRUE(detail::detect_windows_canfd_devices(stand_in_powershell()).empty());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The two bounds enclose the time limit: at least 7.9 s shows that the query really waited,
    // less than 12 s that it did not wait for the program's end.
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
    // Compared by key because the case of SystemRoot's value need not match that of the path
    // returned.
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
    const ScopedVariable restore("TALO_FAKE_POWERSHELL");
    testing::set_environment("TALO_FAKE_POWERSHELL", "list");
    const auto previous = std::filesystem::current_path();
    // Process-wide, so it is put back right after the query, before the results are checked.
    std::filesystem::current_path(executable_path().parent_path());
    const auto devices = detect_windows_canfd_devices();
    std::filesystem::current_path(previous);
    for (const auto& line : devices) {
        EXPECT_EQ(line.find("USB-CAN FD (COM3)"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace talo::platform
