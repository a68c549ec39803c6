/*
 * Checks that Utf8Arguments hands back the bytes of argv unchanged, both as strings and as an
 * argc/argv pair.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talo::platform {
namespace {

TEST(Utf8Arguments, AreTheBytesAsGivenWithANullAfterThem) {
    char name[] = "talo-canfd-bridge-cli";
    char option[] = "--zlg-lib-dir";
    char value[] = "/tmp/驱动 目录 (测试)";
    char* argv[] = {name, option, value, nullptr};
    Utf8Arguments arguments(3, argv);
    EXPECT_EQ(arguments.texts(), (std::vector<std::string>{"talo-canfd-bridge-cli", "--zlg-lib-dir",
                                                           "/tmp/驱动 目录 (测试)"}));
    ASSERT_EQ(arguments.argc(), 3);
    for (int i = 0; i < 3; ++i) {
        // The std::string makes this compare characters; two bare char pointers would compare
        // addresses.
        EXPECT_EQ(std::string(arguments.argv()[i]), argv[i]);
    }
    // The closing null sits at index argc, which argc() does not count.
    EXPECT_EQ(arguments.argv()[3], nullptr);
}

}  // namespace
}  // namespace talo::platform
