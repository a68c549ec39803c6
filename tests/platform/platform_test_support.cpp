/*
 * Lets tests change the environment and ask for the names and ids the system keeps, with all text
 * in UTF-8 on both platforms. ScopedVariable reads the old value when it is built and writes it
 * back through set_environment.
 */
#include "platform_test_support.hpp"

#include <filesystem>

#include "platform/process_info.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#endif

namespace talo::platform::testing {

namespace {

#ifdef _WIN32
std::wstring wide(const char* utf8) {
    const std::string text(utf8);
    // A path built from char8_t text is decoded as UTF-8; from plain char, Windows would use the
    // ANSI code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}
#endif

}  // namespace

void set_environment(const char* name, const char* utf8_value) {
#ifdef _WIN32
    const std::wstring value = utf8_value == nullptr ? L"" : wide(utf8_value);
    // Only a null value pointer removes the variable, so null is passed on instead of the empty
    // text.
    SetEnvironmentVariableW(wide(name).c_str(), utf8_value == nullptr ? nullptr : value.c_str());
#else
    if (utf8_value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, utf8_value, 1);
    }
#endif
}

// Only the pointer to the name is kept, so the name must outlive this object, as a string literal
// does.
ScopedVariable::ScopedVariable(const char* name)
    : name_(name), saved_(environment_variable(name)) {}

ScopedVariable::~ScopedVariable() {
    set_environment(name_, saved_ ? saved_->c_str() : nullptr);
}

std::string current_thread_name() {
#ifdef _WIN32
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, so that the program still starts on a Windows without this function;
    // the name is then empty.
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &description))) {
        return {};
    }
    const auto text = std::filesystem::path(description).u8string();
    // The system allocated the description for the caller, who frees it once the text is copied.
    LocalFree(description);
    return std::string(text.begin(), text.end());
#else
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return {};
    }
    return name;
#endif
}

std::uint32_t current_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint32_t>(getpid());
#endif
}

std::string current_process_name() {
#ifdef _WIN32
    return path_to_utf8(executable_path().filename());
#else
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
#endif
}

}  // namespace talo::platform::testing
