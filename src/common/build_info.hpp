#pragma once

// What the programs say about themselves: the version and the build it came from.

#include <string>
#include <string_view>

#include "common/program_version.hpp"

namespace talo {

// The build of this program.
struct BuildInfo {
    // The short hash of the commit, with "-dirty" when tracked files had changes; "unknown"
    // where the tree had no git.
    std::string_view commit;
    // The day of the build in UTC, YYYY-MM-DD (SOURCE_DATE_EPOCH's day where it was set).
    std::string_view date;
    // The compiler, e.g. "GCC 12.2.0" or "MinGW-w64 GCC 12-posix".
    std::string_view compiler;
};

BuildInfo build_info();

// The version and, beside it, the build: "2.1.0 (commit 1a2b3c4, 2026-12-31, GCC 12.2.0)".
std::string version_line();

}  // namespace talo
