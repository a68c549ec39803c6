/*
 * Backs the shared helper header with the Windows loader, GetLastError and the C runtime's
 * environment.
 */
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "loaded_library.hpp"

namespace talo::sim::testing {

void* load_library(const std::string& path) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        throw std::runtime_error("LoadLibrary failed with " + std::to_string(GetLastError()) +
                                 ": " + path);
    }
    // The module handle travels as void* so that the shared header needs no Windows types;
    // find_symbol casts it back.
    return reinterpret_cast<void*>(library);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::uint32_t last_error() {
    return GetLastError();
}

void clear_last_error() {
    SetLastError(0);
}

void set_environment(const char* name, const char* value) {
    _putenv_s(name, value == nullptr ? "" : value);
}

}  // namespace talo::sim::testing
