/*
 * Stands in for the Windows device query with functions that find no PowerShell and report no
 * devices, starting no process.
 */
#include "platform/device_query.hpp"

namespace talo::platform {

// An empty path is the "not available" answer that callers test for.
std::filesystem::path windows_powershell_path() {
    return {};
}

std::vector<std::string> detect_windows_canfd_devices() {
    return {};
}

namespace detail {

std::vector<std::string> detect_windows_canfd_devices(const std::filesystem::path& /*powershell*/) {
    return {};
}

}  // namespace detail

}  // namespace talo::platform
