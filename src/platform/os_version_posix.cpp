/*
 * Joins uname's system, release, version and machine fields with spaces, or returns a fixed text
 * on failure.
 */
#include "platform/os_version.hpp"

#include <sys/utsname.h>

namespace talo::platform {

std::string os_version_text() {
    utsname name{};
    if (uname(&name) != 0) {
        return "未知";
    }
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

}  // namespace talo::platform
