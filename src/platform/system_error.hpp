#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace talo::platform {

// The category of the system's own error codes (Windows: GetLastError and WSAGetLastError;
// POSIX: errno), for every std::system_error thrown by this directory. Its message() is UTF-8
// whatever the user's code page: on Windows the system's text as FormatMessageW gives it, without
// the trailing line break, or "error <code>" when the system has none; on POSIX it is
// std::system_category() itself. Its codes map to the same std::errc conditions as
// std::system_category()'s, so comparisons with std::errc hold.
const std::error_category& system_error_category();

// A code of system_error_category().
std::error_code system_error_code(int value);

// True for a code that carries a system error number: one of system_error_category() or of
// std::system_category() (which the standard library's own failures use).
bool is_system_error_code(const std::error_code& code);

// The system's text for an error code, UTF-8, surrounding white space removed; empty if none.
std::string error_text(std::uint32_t code);

}  // namespace talo::platform
