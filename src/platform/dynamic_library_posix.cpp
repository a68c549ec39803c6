#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace talo::platform {

LoadFailure load_failure_of(const std::error_code& /*code*/) {
    // dlopen tells its failures by text only.
    return LoadFailure::other;
}

bool has_dynamic_loader() {
    return true;
}

const char* dynamic_loader_name() {
    return "dlopen";
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::filesystem::path& path) {
    // Without a slash in it, dlopen would search the library path instead of taking the file.
    // The object comes first, so that nothing can fail between opening and owning the handle.
    std::unique_ptr<DynamicLibrary> library(
        new DynamicLibrary(nullptr, std::filesystem::absolute(path)));
    dlerror();
    library->handle_ = dlopen(library->path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle_ == nullptr) {
        const char* text = dlerror();
        throw std::runtime_error(text != nullptr ? text
                                                 : "dlopen failed: " + library->path_.string());
    }
    return library;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::load_by_name(std::string_view /*windows_name*/,
                                                             std::string_view posix_name) {
    // A name without a slash: dlopen searches the library path for it.
    std::unique_ptr<DynamicLibrary> library(
        new DynamicLibrary(nullptr, std::filesystem::path(std::string(posix_name))));
    dlerror();
    library->handle_ = dlopen(library->path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle_ == nullptr) {
        const char* text = dlerror();
        throw std::runtime_error(text != nullptr ? text
                                                 : "dlopen failed: " + library->path_.string());
    }
    return library;
}

DynamicLibrary::DynamicLibrary(void* handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    dlerror();
    return dlsym(handle_, name);
}

DllDirectoryRegistration::~DllDirectoryRegistration() = default;

std::unique_ptr<DllDirectoryRegistration> add_dll_directory(
    const std::filesystem::path& /*directory*/) {
    return nullptr;
}

std::uint32_t last_error() {
    return static_cast<std::uint32_t>(errno);
}

void set_last_error(std::uint32_t code) {
    errno = static_cast<int>(code);
}

}  // namespace talo::platform
