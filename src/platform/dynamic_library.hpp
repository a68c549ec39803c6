#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// error_text, which the loader's callers use for the driver's own last error.
#include "platform/system_error.hpp"

namespace talo::platform {

// False for a build that has no dynamic-library loader at all.
bool has_dynamic_loader();
// The name of the loader, for messages ("LoadLibraryExW", "dlopen").
const char* dynamic_loader_name();

// What the code of a failed load says about the file. Only Windows tells these apart; any other
// code, and every failure of a loader that gives no code (POSIX), is `other`.
enum class LoadFailure {
    other,
    // No library for this program: built for another processor or bitness, or damaged
    // (ERROR_BAD_EXE_FORMAT).
    bad_image,
    // The library, or one it depends on, was not found (ERROR_MOD_NOT_FOUND): for a file that
    // exists, a library it depends on.
    module_not_found,
};
LoadFailure load_failure_of(const std::error_code& code);

// The loader's text with `file_name` where the system left its "%1" placeholder (Windows' text
// for a bad image names no file); any other text as it is.
inline std::string with_file_name(std::string_view loader_text, std::string_view file_name) {
    std::string text(loader_text);
    if (const auto at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, file_name);
    }
    return text;
}

// A loaded dynamic library. Load failures throw std::runtime_error whose what() is the system's
// text; on Windows it is a std::system_error whose code() is the loader's error in
// system_error_category() (what() still the text alone, "error <code>" when the system has none).
class DynamicLibrary {
public:
    // Loads by absolute path; Windows searches the registered directories and the library's own
    // folder for its dependencies.
    static std::unique_ptr<DynamicLibrary> load(const std::filesystem::path& path);
    // Loads a library installed on the system by its bare file name, through the system's own
    // search (Windows: LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, the program's folder, System32 and the
    // registered directories, never the working folder or PATH; POSIX: the dynamic linker's
    // paths). Systems name a library differently, so both forms are given; path() is
    // the one this system used.
    static std::unique_ptr<DynamicLibrary> load_by_name(std::string_view windows_name,
                                                        std::string_view posix_name);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The exported symbol, or nullptr.
    void* symbol(const char* name) const;
    const std::filesystem::path& path() const { return path_; }

private:
    DynamicLibrary(void* handle, std::filesystem::path path);
    void* handle_;
    std::filesystem::path path_;
};

// A registered extra search directory for dependencies of libraries loaded later
// (AddDllDirectory). Removing it is never needed here: keep it for the life of the process.
class DllDirectoryRegistration {
public:
    virtual ~DllDirectoryRegistration();

protected:
    DllDirectoryRegistration() = default;
};
// Registers `directory`; nullptr where the platform has no such registration. Throws
// std::system_error when the system refuses the directory.
std::unique_ptr<DllDirectoryRegistration> add_dll_directory(const std::filesystem::path& directory);

// The calling thread's last error (GetLastError, errno), and setting it (for the virtual boxes).
std::uint32_t last_error();
void set_last_error(std::uint32_t code);

}  // namespace talo::platform
