/*
 * Turns Windows error numbers into UTF-8 text and into error codes with a category of their own.
 * The text comes from FormatMessageW as UTF-16, is converted and loses its surrounding white
 * space. The category builds its messages on that text and leaves the mapping to std::errc
 * conditions to the standard system category.
 */
#include "platform/system_error.hpp"

#include <windows.h>

#include <string_view>

#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

// Owns the buffer that FormatMessageW allocates, which has to be freed with LocalFree. Freeing
// null does nothing, so a failed call needs no special case.
class LocalText {
public:
    LocalText() = default;
    ~LocalText() { LocalFree(text_); }
    LocalText(const LocalText&) = delete;
    LocalText& operator=(const LocalText&) = delete;

    wchar_t** out() { return &text_; }
    const wchar_t* get() const { return text_; }

private:
    wchar_t* text_ = nullptr;
};

// The standard library's system category asks FormatMessageA, whose text comes in the ANSI code
// page (GBK on a Chinese Windows) and would reach the log as U+FFFD; this one asks for UTF-16
// and gives UTF-8.
class SystemErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "system"; }

    std::string message(int code) const override {
        std::string text = error_text(static_cast<std::uint32_t>(code));
        return text.empty() ? "error " + std::to_string(code) : text;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }

    // The base class accepts only codes of its own category. Here code 5 of std::system_category()
    // also matches condition 5 of this one.
    bool equivalent(const std::error_code& code, int condition) const noexcept override {
        return is_system_error_code(code) && code.value() == condition;
    }
};

}  // namespace

const std::error_category& system_error_category() {
    // Error categories compare by address, so one object has to serve all codes.
    static const SystemErrorCategory category;
    return category;
}

std::error_code system_error_code(int value) {
    return {value, system_error_category()};
}

bool is_system_error_code(const std::error_code& code) {
    return code.category() == system_error_category() || code.category() == std::system_category();
}

std::string error_text(std::uint32_t code) {
    LocalText text;
    // With ALLOCATE_BUFFER the function stores a pointer to its new buffer, hence the cast of a
    // wchar_t** to wchar_t*. IGNORE_INSERTS leaves placeholders such as %1 in the text, as no
    // arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
    if (length == 0 || text.get() == nullptr) {
        return {};
    }
    const std::string utf8 = detail::narrow(std::wstring_view(text.get(), length));
    const auto first = utf8.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = utf8.find_last_not_of(" \t\r\n");
    // For "Access is denied.\r\n", `first` is 0 and `last` is 16, which keeps 17 characters and
    // drops the line break.
    return utf8.substr(first, last - first + 1);
}

}  // namespace talo::platform
