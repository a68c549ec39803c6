/*
 * Reports every file as having no version, without opening it.
 */
#include "platform/file_version.hpp"

namespace talo::platform {

std::optional<std::string> file_version(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace talo::platform
