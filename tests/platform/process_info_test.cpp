/*
 * Checks environment variables, the home folder, the program's own path and the path conversions,
 * mostly with non-ASCII text. Where the platforms differ, the expected value is picked through
 * kOnWindows.
 */
#include "platform/process_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

TEST(EnvironmentVariable, TellsUnsetFromEmptyAndKeepsUtf8) {
    const char* name = "TALO_PLATFORM_TEST_VARIABLE";
    const testing::ScopedVariable restore(name);

    testing::set_environment(name, nullptr);
    EXPECT_EQ(environment_variable(name), std::nullopt);
    testing::set_environment(name, "");
    // A variable set to nothing must come back as an empty string, not as nullopt like the unset
    // one above.
    EXPECT_EQ(environment_variable(name), std::optional<std::string>(""));
    testing::set_environment(name, "D:\\驱动\\zlgcan_x64");
    EXPECT_EQ(environment_variable(name), std::optional<std::string>("D:\\驱动\\zlgcan_x64"));
}

TEST(HomeDirectory, FollowsThePlatformsVariable) {
    const char* name = testing::kOnWindows ? "USERPROFILE" : "HOME";
    const testing::ScopedVariable restore(name);
    testing::set_environment(name, "/users/测试");
    EXPECT_EQ(home_directory(), std::optional(path_from_utf8("/users/测试")));
}

TEST(ExecutablePath, NamesThisProgram) {
    const auto path = executable_path();
    EXPECT_TRUE(path.is_absolute()) << path_to_utf8(path);
    // The stem leaves out ".exe", so one name fits both platforms; renaming the test program
    // breaks this check.
    EXPECT_EQ(path.stem(), "platform_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path_to_utf8(path);
}

TEST(PathCompareKey, FoldsCaseAndSeparatorsOnWindowsOnly) {
    struct Case {
        const char* path;
        const char* windows_key;
    };
    // On Windows "C:/Tools/ZLG_lib" and its lower-case backslash form share one key, a trailing
    // separator stays, and folding reaches beyond ASCII (Ä to ä). Elsewhere each path is its own
    // key.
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
    // The u8 literal reaches the path without path_from_utf8, which makes it an independent
    // reference for that conversion.
    EXPECT_EQ(path, std::filesystem::path(u8"D:/驱动/ControlCANFD.dll"));
    EXPECT_EQ(path_to_utf8(path), text);
    EXPECT_EQ(path_to_utf8(path.filename()), "ControlCANFD.dll");
}

}  // namespace
}  // namespace talo::platform
