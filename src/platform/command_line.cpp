/*
 * Copies a raw argv into owned strings, and builds from owned strings the null-terminated pointer
 * array that argc/argv parsers expect.
 */
#include "platform/command_line.hpp"

namespace talo::platform {

std::vector<char*> argument_pointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        // The pointers aim into the caller's strings, so changing or destroying those leaves them
        // dangling.
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

namespace detail {

std::vector<std::string> arguments_as_given(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

}  // namespace detail

}  // namespace talo::platform
