#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process_info.hpp"

namespace talo::platform {
namespace {

// The arguments are read again from the process's UTF-16 command line; the C runtime's own
// split (ANSI) has as many, and the same texts where they are ASCII. Arguments with Chinese
// characters are checked end to end through the console program (tests/apps).
TEST(Utf8Arguments, AreThisProgramsCommandLine) {
    Utf8Arguments arguments(__argc, __argv);
    ASSERT_EQ(arguments.argc(), __argc);
    ASSERT_GT(arguments.argc(), 0);
    EXPECT_EQ(path_from_utf8(arguments.texts().front()).stem(), executable_path().stem());
    for (int i = 1; i < __argc; ++i) {
        EXPECT_EQ(arguments.texts()[static_cast<std::size_t>(i)], __argv[i]) << i;
    }
    EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
}

}  // namespace
}  // namespace talo::platform
