#pragma once

#include <exception>
#include <string>

namespace talo {

// The short, stable name of an error's kind: "AdapterOpenError", "TransportError",
// "CanFdToolError", "ValueError" (invalid values), "OSError" (socket and system errors),
// "RuntimeError" and "Exception" for the rest.
std::string error_kind_name(const std::exception_ptr& error);
// The error's own message; "未知错误" for one that carries none.
std::string error_message(const std::exception_ptr& error);
// "{kind_name}: {message}"
std::string describe_error(const std::exception_ptr& error);

}  // namespace talo
