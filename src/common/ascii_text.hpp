#pragma once

#include <string>
#include <string_view>

namespace talo {

// Letter case of ASCII letters only; every other byte (UTF-8 included) stays as it is.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text without surrounding ASCII white space.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace talo
