/*
 * Answers questions about the process and its user from the environment, the password database and
 * /proc, and converts paths to and from UTF-8. The home directory comes from HOME first and from
 * the password database only as a fallback. Running a captured program is not offered here and
 * yields nothing.
 */
#include "platform/process_info.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace talo::platform {

namespace {

std::optional<std::filesystem::path> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no fixed limit to report, so a size of 16384 bytes is used
    // then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384U, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry; only a null found shows that.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the path must copy it before returning.
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Throws std::filesystem::filesystem_error when the link cannot be read.
std::filesystem::path executable_path() {
    // The kernel's link already names the file with every symbolic link followed.
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::optional<std::filesystem::path> home_directory() {
    // An empty HOME counts as unset.
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home);
    }
    return home_from_password_database();
}

std::string path_compare_key(const std::filesystem::path& path) {
    return path.string();
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> run_captured(const std::filesystem::path& /*program*/,
                                        const std::vector<std::string>& /*arguments*/,
                                        std::chrono::milliseconds /*limit*/) {
    return std::nullopt;
}

}  // namespace talo::platform
