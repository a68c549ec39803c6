/*
 * Checks that the version line is put together from the program version and the build's commit,
 * date and compiler, and that each part has its expected form.
 */
#include "common/build_info.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace talo {
namespace {

TEST(BuildInfoTest, VersionLineGivesTheVersionThenTheBuild) {
    const BuildInfo build = build_info();
    EXPECT_EQ(version_line(), std::string(PROGRAM_VERSION) + " (commit " + std::string(build.commit) +
                                  ", " + std::string(build.date) + ", " +
                                  std::string(build.compiler) + ")");
    EXPECT_TRUE(std::regex_match(std::string(PROGRAM_VERSION), std::regex(R"(\d+\.\d+\.\d+)")));
    // regex_match must cover the whole text, so a hash of seven or more hex digits may end in
    // -dirty, but the word unknown has to stand alone.
    EXPECT_TRUE(std::regex_match(std::string(build.commit),
                                 std::regex(R"([0-9a-f]{7,}(-dirty)?|unknown)")))
        << build.commit;
    EXPECT_TRUE(std::regex_match(std::string(build.date), std::regex(R"(20\d\d-\d\d-\d\d)")))
        << build.date;
    // The compiler's version may be any run of characters without blanks.
    EXPECT_TRUE(std::regex_match(std::string(build.compiler),
                                 std::regex(R"((MinGW-w64 )?(GCC|Clang|MSVC) \S+)")))
        << build.compiler;
}

}  // namespace
}  // namespace talo
