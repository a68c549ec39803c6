#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talo::platform {

// False for a build that has no dynamic-library loader at all.
bool has_dynamic_loader();
// The name of the loader, for messages ("LoadLibraryExW", "dlopen").
const char* dynamic_loader_name();

// A loaded dynamic library. Load failures throw std::runtime_error with the system's text.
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
// The system's text for an error code, UTF-8, surrounding white space removed; empty if none.
std::string error_text(std::uint32_t code);

}  // namespace talo::platform
