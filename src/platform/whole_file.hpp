#pragma once

#include <filesystem>
#include <string_view>

namespace talo::platform {

// Writes `bytes` to `path` whole or not at all: into a temporary file beside it, flushed to the
// disk, then renamed over `path` (replacing a file that is there). Throws std::system_error with
// the system's code and the path (UTF-8) as its text when any step fails; the temporary file is
// removed then, and `path` is left as it was.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// How the system's text files end their lines: "\r\n" on Windows, "\n" elsewhere.
std::string_view text_line_end();

}  // namespace talo::platform
