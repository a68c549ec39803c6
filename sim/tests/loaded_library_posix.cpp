/*
 * Backs the shared helper header with the POSIX loader, errno and setenv.
 */
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "loaded_library.hpp"

namespace talo::sim::testing {

void* load_library(const std::string& path) {
    // RTLD_LOCAL keeps each library's exports to itself, so two loaded libraries can both export
    // ZCAN_OpenDevice and find_symbol still gets the one belonging to its handle.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        throw std::runtime_error(dlerror());
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

std::uint32_t last_error() {
    return static_cast<std::uint32_t>(errno);
}

void clear_last_error() {
    errno = 0;
}

void set_environment(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

}  // namespace talo::sim::testing
