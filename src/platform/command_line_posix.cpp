#include "platform/command_line.hpp"

namespace talo::platform {

// POSIX programs get their arguments as the bytes that were passed: UTF-8 in a UTF-8 locale.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return detail::arguments_as_given(argc, argv);
}

}  // namespace talo::platform
