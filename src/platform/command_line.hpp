#pragma once

#include <string>
#include <vector>

namespace talo::platform {

// The program's arguments as UTF-8, the program's name first. On Windows they are read again
// from the process's UTF-16 command line (GetCommandLineW, CommandLineToArgvW): `argv` holds
// them in the ANSI code page, which loses every character it cannot show (Chinese folder names
// on a Western system, and more). Elsewhere, and should that fail, they are `argv` as given.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Pointers to the texts of `arguments`, followed by a null pointer, for parsers that take
// argc/argv. Valid while `arguments` lives unchanged.
std::vector<char*> argument_pointers(std::vector<std::string>& arguments);

namespace detail {
// `argv` as given, each text copied.
std::vector<std::string> arguments_as_given(int argc, char** argv);
}  // namespace detail

}  // namespace talo::platform
