/*
 * Maps letter case and trims white space by fixed ASCII ranges, so the results do not depend on
 * the locale. The string overloads copy their input and apply the character overloads to each
 * byte.
 */
#include "common/ascii_text.hpp"

#include <algorithm>

namespace talo {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

}  // namespace

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return ascii_lower(c); });
    return lowered;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return ascii_upper(c); });
    return upper;
}

std::string_view trim_ascii_space(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    // Cannot be npos, since a character to keep was found above. For " ab ", first is 1 and last
    // is 2, which gives length 2.
    const auto last = text.find_last_not_of(kWhiteSpace);
    // The result is a view into the caller's text and is valid only as long as that text.
    return text.substr(first, last - first + 1);
}

}  // namespace talo
