#include "platform/command_line.hpp"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/wide_text.hpp"

namespace talo::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return detail::arguments_as_given(argc, argv);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(detail::narrow(wide[i]));
    }
    LocalFree(wide);
    // The C runtime and CommandLineToArgvW split a command line alike but for odd quoting;
    // should they disagree on the count, the runtime's split is the one the program was given.
    if (static_cast<int>(arguments.size()) != argc) {
        return detail::arguments_as_given(argc, argv);
    }
    return arguments;
}

}  // namespace talo::platform
