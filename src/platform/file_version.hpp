#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talo::platform {

// The file version a library's version resource declares, "{a}.{b}.{c}.{d}" from its fixed
// file information. Windows only; absent elsewhere, and for a file without such a resource.
std::optional<std::string> file_version(const std::filesystem::path& file);

}  // namespace talo::platform
