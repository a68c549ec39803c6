#pragma once

// What a driver library's file says about itself: its size, the machine its header names and
// its version resource.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace talo {

// The machine the first bytes of a library name, read with every offset checked against the
// bytes given: a PE file's "x86-64 (0x8664)", "x86 (0x14c)", "ARM64 (0xaa64)" or
// "PE 0x{machine}"; an ELF file's "ELF 64 位 x86-64 (0x3e)", "ELF 32 位 x86 (0x3)" or
// "ELF {class} 0x{machine}"; "未知：文件头不完整" for a PE or ELF header cut short, and
// "未知：不是 PE 或 ELF 文件" for anything else.
std::string image_machine_text(std::span<const unsigned char> header);

struct LibraryFileFacts {
    std::optional<std::uintmax_t> size;  // bytes; absent when the file cannot be read
    std::string machine;                 // image_machine_text of its header
    std::optional<std::string> version;  // its version resource's file version (Windows)
};

// The facts of the library at `file`. Reads no more than the header's first 64 KiB and never
// loads it.
LibraryFileFacts library_file_facts(const std::filesystem::path& file);

}  // namespace talo
