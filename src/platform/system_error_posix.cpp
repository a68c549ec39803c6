#include "platform/system_error.hpp"

#include <cstring>

namespace talo::platform {

namespace {

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills the buffer).
[[maybe_unused]] const char* pick_text(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* pick_text(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

const std::error_category& system_error_category() {
    return std::system_category();
}

std::error_code system_error_code(int value) {
    return {value, system_error_category()};
}

bool is_system_error_code(const std::error_code& code) {
    return code.category() == std::system_category();
}

std::string error_text(std::uint32_t code) {
    const int number = static_cast<int>(code);
    char buffer[256] = {};
    std::string text = trimmed(pick_text(strerror_r(number, buffer, sizeof buffer), buffer));
    // glibc names every unknown number this way; that is no text of its own.
    if (text == "Unknown error " + std::to_string(number)) {
        return {};
    }
    return text;
}

}  // namespace talo::platform
