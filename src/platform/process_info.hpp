#pragma once

#include <chrono>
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

// Runs the program at the full path `program` (searching for nothing by name) with `arguments`,
// UTF-8, without a window and with nothing on its standard input, and returns what it printed on
// standard output; nothing when it cannot be started, exceeds `limit` (it is then ended) or exits
// with a code other than 0. Windows only: nothing elsewhere.
std::optional<std::string> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit);

}  // namespace talo::platform
