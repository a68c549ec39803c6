#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace talo::platform {

namespace {

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills the buffer).
[[maybe_unused]] const char* pick_text(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* pick_text(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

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

std::string error_text(std::uint32_t code) {
    const int number = static_cast<int>(code);
    char buffer[256] = {};
    std::string text = trimmed(pick_text(strerror_r(number, buffer, sizeof buffer), buffer));
    // glibc names every unknown number this way; that is no text of its own.
    if (text == "Unknown error " + std::to_string(number)) {
        return {};
    }
    return text;
}

}  // namespace talo::platform
