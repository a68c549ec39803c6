/*
 * Replaces a file through a temporary sibling that is written, flushed, closed and only then moved
 * over the target. The first error stops the later steps except the close, and a single exit
 * deletes the temporary file and throws.
 */
#include "platform/whole_file.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/process_info.hpp"
#include "platform/system_error.hpp"

namespace talo::platform {

namespace {

[[noreturn]] void fail(DWORD error, const std::filesystem::path& path) {
    throw std::system_error(system_error_code(static_cast<int>(error)), path_to_utf8(path));
}

// Writes every byte; the system's error when a write fails, else 0.
DWORD write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes pieces of 1, 1 and 0.5.
        const DWORD chunk =
            bytes.size() > 0x4000'0000 ? 0x4000'0000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += L".part-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(GetLastError(), path);
    }
    DWORD error = write_all(file, bytes);
    if (error == 0 && !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    // The handle was opened without sharing, so it must be closed before the move. A close error
    // counts only when nothing failed earlier.
    if (!CloseHandle(file) && error == 0) {
        error = GetLastError();
    }
    if (error == 0 && !MoveFileExW(temporary.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        // The error was saved beforehand because DeleteFileW may overwrite the thread's last
        // error.
        DeleteFileW(temporary.c_str());
        fail(error, path);
    }
}

std::string_view text_line_end() {
    return "\r\n";
}

}  // namespace talo::platform
