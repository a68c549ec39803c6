#include "platform/dynamic_library.hpp"

#include <windows.h>

#include <utility>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

// No "cannot find the disk" message boxes while a library and its dependencies are looked for.
class QuietErrorMode {
public:
    QuietErrorMode() {
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_);
    }
    ~QuietErrorMode() { SetThreadErrorMode(previous_, nullptr); }
    QuietErrorMode(const QuietErrorMode&) = delete;
    QuietErrorMode& operator=(const QuietErrorMode&) = delete;

private:
    DWORD previous_ = 0;
};

class DllDirectory final : public DllDirectoryRegistration {
public:
    explicit DllDirectory(DLL_DIRECTORY_COOKIE cookie) : cookie_(cookie) {}
    ~DllDirectory() override { RemoveDllDirectory(cookie_); }
    DllDirectory(const DllDirectory&) = delete;
    DllDirectory& operator=(const DllDirectory&) = delete;

private:
    DLL_DIRECTORY_COOKIE cookie_;
};

HMODULE module_of(void* handle) {
    return static_cast<HMODULE>(handle);
}

// The search flags refuse a relative path and want backslashes.
std::filesystem::path windows_absolute(const std::filesystem::path& path) {
    auto absolute = std::filesystem::absolute(path);
    absolute.make_preferred();
    return absolute;
}

// Loads the module or throws the failure with the system's code; its what() is the system's text.
HMODULE load_module(const std::filesystem::path& path, DWORD flags) {
    HMODULE module = nullptr;
    DWORD error = 0;
    {
        const QuietErrorMode quiet;
        module = LoadLibraryExW(path.c_str(), nullptr, flags);
        error = GetLastError();
    }
    if (module == nullptr) {
        throw std::system_error(system_error_code(static_cast<int>(error)));
    }
    return module;
}

}  // namespace

LoadFailure load_failure_of(const std::error_code& code) {
    if (!is_system_error_code(code)) {
        return LoadFailure::other;
    }
    switch (code.value()) {
        case ERROR_BAD_EXE_FORMAT:
            return LoadFailure::bad_image;
        case ERROR_MOD_NOT_FOUND:
            return LoadFailure::module_not_found;
        default:
            return LoadFailure::other;
    }
}

bool has_dynamic_loader() {
    return true;
}

const char* dynamic_loader_name() {
    return "LoadLibraryExW";
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::filesystem::path& path) {
    // The object comes first, so that nothing can fail between loading and owning the module.
    std::unique_ptr<DynamicLibrary> library(new DynamicLibrary(nullptr, windows_absolute(path)));
    library->handle_ = load_module(
        library->path_, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    return library;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::load_by_name(std::string_view windows_name,
                                                             std::string_view /*posix_name*/) {
    std::unique_ptr<DynamicLibrary> library(
        new DynamicLibrary(nullptr, std::filesystem::path(detail::widen(windows_name))));
    // The program's folder, System32 (where the vendors' installers put such libraries) and
    // the registered directories; never the working folder or PATH, where anybody may have
    // put a library of that name.
    library->handle_ = load_module(library->path_, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    return library;
}

DynamicLibrary::DynamicLibrary(void* handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) {
        FreeLibrary(module_of(handle_));
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module_of(handle_), name));
}

DllDirectoryRegistration::~DllDirectoryRegistration() = default;

std::unique_ptr<DllDirectoryRegistration> add_dll_directory(
    const std::filesystem::path& directory) {
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(windows_absolute(directory).c_str());
    if (cookie == nullptr) {
        throw std::system_error(system_error_code(static_cast<int>(GetLastError())),
                                "AddDllDirectory");
    }
    return std::make_unique<DllDirectory>(cookie);
}

std::uint32_t last_error() {
    return GetLastError();
}

void set_last_error(std::uint32_t code) {
    SetLastError(code);
}

}  // namespace talo::platform
