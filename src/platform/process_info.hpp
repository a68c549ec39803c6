#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talo::platform {

// An environment variable as UTF-8; absent when unset.
std::optional<std::string> environment_variable(const char* name);
// The program's executable file, symbolic links followed.
std::filesystem::path executable_path();
// The user's home (profile) directory; absent when the system names none.
std::optional<std::filesystem::path> home_directory();
// Key under which two paths count as the same: on Windows lower case with "\" separators, the
// text unchanged elsewhere.
std::string path_compare_key(const std::filesystem::path& path);
// A path as UTF-8 text, and back.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(const std::string& text);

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
