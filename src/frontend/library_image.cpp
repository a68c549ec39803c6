/*
 * Names the machine a library was built for from the file's leading bytes, and adds its size and
 * version. library_file_facts reads those bytes and hands them to image_machine_text, which
 * chooses the PE or the ELF reader by the magic bytes. Both readers fetch their fields through
 * read_uint, so a field beyond the bytes given becomes the cut-short text.
 */
#include "frontend/library_image.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/file_version.hpp"

namespace talo {

namespace {

constexpr std::size_t kHeaderBytes = std::size_t{64} * 1024;
constexpr std::string_view kTruncated = "未知：文件头不完整";
constexpr std::string_view kUnknownFormat = "未知：不是 PE 或 ELF 文件";

// The little-endian (or big-endian) unsigned value of `width` bytes at `offset`; absent where
// the bytes end before it does.
std::optional<std::uint32_t> read_uint(std::span<const unsigned char> bytes, std::size_t offset,
                                       std::size_t width, bool big_endian = false) {
    // The offset is checked first so that the subtraction cannot wrap. Four bytes at 0x3C need a
    // header of 64 bytes: 64 - 60 is just enough, 63 bytes give nothing.
    if (offset > bytes.size() || bytes.size() - offset < width) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Takes the most significant byte first in either order. The little-endian bytes 64 86 are
        // read as 0x86, then 0x64, giving 0x8664. A width above 4 would push the top bytes out of
        // the result.
        const std::size_t at = big_endian ? offset + i : offset + width - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

std::string lower_hex(std::uint32_t value) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    // The body runs once even for zero, which therefore gives "0x0".
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

std::string pe_machine(std::uint32_t machine) {
    switch (machine) {
        case 0x8664:
            return "x86-64 (0x8664)";
        case 0x14C:
            return "x86 (0x14c)";
        case 0xAA64:
            return "ARM64 (0xaa64)";
        default:
            return "PE " + lower_hex(machine);
    }
}

std::string elf_machine(std::uint32_t machine) {
    switch (machine) {
        case 0x3E:
            return "x86-64 (0x3e)";
        case 0x03:
            return "x86 (0x3)";
        case 0xB7:
            return "AArch64 (0xb7)";
        default:
            return lower_hex(machine);
    }
}

std::string pe_text(std::span<const unsigned char> header) {
    // The four bytes at 0x3C hold the offset of the PE signature. The offset comes from the file
    // and may be any 32-bit value; one that points past the bytes read ends as a cut-short header.
    const auto pe_offset = read_uint(header, 0x3C, 4);
    if (!pe_offset) {
        return std::string(kTruncated);
    }
    // Read as big-endian so that the number shows the bytes in file order.
    const auto signature = read_uint(header, *pe_offset, 4, true);
    if (!signature) {
        return std::string(kTruncated);
    }
    if (*signature != 0x50450000) {  // "PE\0\0"
        return std::string(kUnknownFormat);
    }
    const auto machine = read_uint(header, std::size_t{*pe_offset} + 4, 2);
    return machine ? pe_machine(*machine) : std::string(kTruncated);
}

std::string elf_text(std::span<const unsigned char> header) {
    const auto word_class = read_uint(header, 4, 1);
    const auto data = read_uint(header, 5, 1);
    if (!word_class || !data) {
        return std::string(kTruncated);
    }
    // The byte at 5 gives the byte order, and 2 means big-endian; other values are read as
    // little-endian. The machine field sits at 18 in both 32-bit and 64-bit files.
    const auto machine = read_uint(header, 18, 2, *data == 2);
    if (!machine) {
        return std::string(kTruncated);
    }
    const std::string bits = *word_class == 2 ? "64 位" : *word_class == 1 ? "32 位" : "? 位";
    return "ELF " + bits + " " + elf_machine(*machine);
}

}  // namespace

std::string image_machine_text(std::span<const unsigned char> header) {
    if (header.size() >= 2 && header[0] == 'M' && header[1] == 'Z') {
        return pe_text(header);
    }
    static constexpr std::array<unsigned char, 4> elf_magic{0x7F, 'E', 'L', 'F'};
    if (header.size() >= elf_magic.size() &&
        std::equal(elf_magic.begin(), elf_magic.end(), header.begin())) {
        return elf_text(header);
    }
    // Fewer than two bytes, as from an empty file or one that cannot be opened, are too few to
    // judge.
    if (header.size() < 2) {
        return std::string(kTruncated);
    }
    return std::string(kUnknownFormat);
}

LibraryFileFacts library_file_facts(const std::filesystem::path& file) {
    LibraryFileFacts facts;
    std::error_code error;
    // With the error_code overload a missing file leaves the size absent and does not throw.
    const auto size = std::filesystem::file_size(file, error);
    if (!error) {
        facts.size = size;
    }
    std::vector<unsigned char> header(kHeaderBytes);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // A file shorter than the buffer makes the read fail, yet gcount still tells how many bytes
    // arrived. Without the resize the buffer's zeros would pass for file content.
    header.resize(static_cast<std::size_t>(in.gcount()));
    facts.machine = image_machine_text(header);
    facts.version = platform::file_version(file);
    return facts;
}

}  // namespace talo
