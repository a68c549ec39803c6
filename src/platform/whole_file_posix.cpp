/*
 * Replaces a file through a temporary sibling, so that the target path changes only at the final
 * rename. The first error is kept and the steps that depend on success are skipped, while the
 * descriptor is closed either way. One exit at the end removes the temporary file and throws.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/process_info.hpp"
#include "platform/system_error.hpp"

namespace talo::platform {

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(system_error_code(error), path_to_utf8(path));
}

void write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(system_error_code(errno), "write");
        }
        // A write may take fewer bytes than it was given; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".part-" + std::to_string(::getpid());
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fail(errno, path);
    }
    int error = 0;
    try {
        write_all(descriptor, bytes);
    } catch (const std::system_error& write_error) {
        // Held rather than passed on, so that the close and the unlink below still run; fail()
        // then reports the path instead of "write".
        error = write_error.code().value();
    }
    if (error == 0 && ::fsync(descriptor) != 0) {
        error = errno;
    }
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(error, path);
    }
}

std::string_view text_line_end() {
    return "\n";
}

}  // namespace talo::platform
