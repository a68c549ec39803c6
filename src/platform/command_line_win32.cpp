#include "platform/command_line.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

std::vector<std::string> from_command_line() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {};
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        texts.push_back(detail::narrow(wide[i]));
    }
    LocalFree(wide);
    return texts;
}

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) : texts_(from_command_line()) {
    // The C runtime and CommandLineToArgvW split a command line alike but for odd quoting;
    // should they disagree on the count, the runtime's split is the one the program was given.
    if (static_cast<int>(texts_.size()) != argc) {
        texts_.clear();
        for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
            texts_.emplace_back(argv[i]);
        }
    }
    for (auto& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace talo::platform
