#pragma once

#include <filesystem>

namespace talo::testing {

// Writes a minimal, well-formed 32-bit (i386) Windows DLL to `file`: the headers and one section
// holding a single "ret", no imports, no exports. A 64-bit process cannot load it (Windows
// error 193); it stands for a 32-bit driver library copied where the 64-bit one belongs.
void write_i386_library(const std::filesystem::path& file);

}  // namespace talo::testing
