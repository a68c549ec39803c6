#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_info.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

TEST(ArgumentPointers, PointAtEachTextAndEndWithNull) {
    std::vector<std::string> arguments = {"talo-canfd-bridge-cli", "--zlg-lib-dir",
                                          "D:\\驱动 目录\\zlgcan_x64"};
    const auto pointers = argument_pointers(arguments);
    ASSERT_EQ(pointers.size(), 4U);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(pointers[i], arguments[i].data());
    }
    EXPECT_EQ(pointers.back(), nullptr);
}

#ifdef _WIN32
// The C runtime's own view of this program's arguments, in the ANSI code page.
int runtime_argc() {
    return __argc;
}
char** runtime_argv() {
    return __argv;
}
#endif

TEST(Utf8Arguments, AreTheProgramsArguments) {
    if (!testing::kOnWindows) {
        char name[] = "talo";
        char option[] = "--zlg-lib-dir";
        char value[] = "/tmp/驱动 目录";
        char* argv[] = {name, option, value, nullptr};
        EXPECT_EQ(utf8_arguments(3, argv),
                  (std::vector<std::string>{"talo", "--zlg-lib-dir", "/tmp/驱动 目录"}));
        return;
    }
#ifdef _WIN32
    // Read again from the UTF-16 command line: as many as the runtime counted, the program's
    // path first (its file name the same as executable_path's).
    const auto arguments = utf8_arguments(runtime_argc(), runtime_argv());
    ASSERT_EQ(static_cast<int>(arguments.size()), runtime_argc());
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(path_from_utf8(arguments.front()).stem(), executable_path().stem());
    for (int i = 1; i < runtime_argc(); ++i) {
        EXPECT_EQ(arguments[static_cast<std::size_t>(i)], runtime_argv()[i]) << i;  // ASCII
    }
#endif
}

}  // namespace
}  // namespace talo::platform
