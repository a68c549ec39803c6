#pragma once

#include <string>

namespace talo::platform {

// The operating system and its version, for a diagnostic report: on Windows
// "Windows {major}.{minor}.{build}" as RtlGetVersion reports it (the real version, whatever the
// program's manifest declares), with the service pack text when there is one; on POSIX uname's
// system name, release, version and machine. "未知" where the system tells nothing.
std::string os_version_text();

}  // namespace talo::platform
