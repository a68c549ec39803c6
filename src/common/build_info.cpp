/*
 * Joins the program version with the commit, date and compiler of the build stamp, which
 * `version_line` takes from `build_info`.
 */
#include "common/build_info.hpp"

#include "common/build_stamp.hpp"

namespace talo {

BuildInfo build_info() {
    return {build_stamp::commit, build_stamp::date, build_stamp::compiler};
}

std::string version_line() {
    const BuildInfo build = build_info();
    std::string line(PROGRAM_VERSION);
    line += " (commit ";
    line += build.commit;
    line += ", ";
    line += build.date;
    line += ", ";
    line += build.compiler;
    line += ")";
    return line;
}

}  // namespace talo
