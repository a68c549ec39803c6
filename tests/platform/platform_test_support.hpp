#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talo::platform::testing {

#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// Sets a variable of the process environment to a UTF-8 value, or removes it for nullptr.
void set_environment(const char* name, const char* utf8_value);

// Restores one environment variable when the test ends.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The calling thread's name as the system keeps it, UTF-8; empty when it cannot be read.
std::string current_thread_name();
// This process's id, and its name as the system's socket table names its owner: Linux's
// /proc/self/comm without the line break, Windows' executable file name.
std::uint32_t current_process_id();
std::string current_process_name();

}  // namespace talo::platform::testing
