#pragma once

#include <string>
#include <vector>

namespace talo::platform {

// The program's arguments as UTF-8, the program's name first, for parsers that take argc/argv.
// On Windows they are read again from the process's UTF-16 command line (GetCommandLineW,
// CommandLineToArgvW): `argv` holds them in the ANSI code page, which loses every character it
// cannot show (Chinese folder names on a Western system, and more). Elsewhere, and should that
// fail, they are `argv` as given.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);

    const std::vector<std::string>& texts() const { return texts_; }
    int argc() const { return static_cast<int>(texts_.size()); }
    // The texts, followed by a null pointer; valid while this object lives.
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace talo::platform
