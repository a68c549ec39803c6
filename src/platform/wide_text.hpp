#pragma once

#include <string>
#include <string_view>

// Text conversions for the Windows sources of this directory; not part of the platform interface.
namespace talo::platform::detail {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace talo::platform::detail
