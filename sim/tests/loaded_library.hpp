#pragma once

#include <cstdint>
#include <string>

// The little of the operating system the box's tests need, one source per platform.
namespace talo::sim::testing {

// Loads a library by path for the rest of the process; throws std::runtime_error on failure.
void* load_library(const std::string& path);
// The exported symbol, or nullptr.
void* find_symbol(void* library, const char* name);
// The calling thread's last error (errno, GetLastError).
std::uint32_t last_error();
void clear_last_error();
// Sets an environment variable of this process; nullptr removes it.
void set_environment(const char* name, const char* value);

}  // namespace talo::sim::testing
