#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talo::platform {

// Windows PowerShell by its full path, <system folder>\WindowsPowerShell\v1.0\powershell.exe,
// the system folder as GetSystemDirectoryW names it; empty elsewhere and when it cannot be named.
std::filesystem::path windows_powershell_path();

// The CAN-related devices Windows reports as present, one "Status|Class|FriendlyName|InstanceId"
// line each. Runs windows_powershell_path() (never a powershell.exe that a search by name would
// find first, in the program's or the working folder) with an 8 s limit; its command first sets
// the output encoding to UTF-8, so that Chinese device names arrive intact. Empty elsewhere and
// on any failure.
std::vector<std::string> detect_windows_canfd_devices();

namespace detail {
// The same query run by the program at `powershell` (the tests' stand-in).
std::vector<std::string> detect_windows_canfd_devices(const std::filesystem::path& powershell);
}  // namespace detail

}  // namespace talo::platform
