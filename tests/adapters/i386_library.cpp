#include "adapters/i386_library.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace talo::testing {

namespace {

constexpr std::size_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::size_t kPeOffset = 0x40;
constexpr std::size_t kCoffOffset = kPeOffset + 4;
constexpr std::size_t kOptionalOffset = kCoffOffset + 20;
constexpr std::uint16_t kOptionalSize = 0xE0;  // PE32 with 16 data directories
constexpr std::size_t kSectionOffset = kOptionalOffset + kOptionalSize;

class Image {
public:
    Image() : bytes_(2 * kFileAlignment, 0) {}

    void u8(std::size_t at, std::uint8_t value) { bytes_.at(at) = value; }
    void u16(std::size_t at, std::uint16_t value) {
        u8(at, static_cast<std::uint8_t>(value));
        u8(at + 1, static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::size_t at, std::uint32_t value) {
        u16(at, static_cast<std::uint16_t>(value));
        u16(at + 2, static_cast<std::uint16_t>(value >> 16));
    }
    void text(std::size_t at, std::string_view value) {
        for (const char c : value) {
            u8(at++, static_cast<std::uint8_t>(c));
        }
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

void write_i386_library(const std::filesystem::path& file) {
    Image image;
    // The DOS header: its signature and where the PE header starts.
    image.text(0, "MZ");
    image.u32(0x3C, kPeOffset);
    image.text(kPeOffset, std::string_view("PE\0\0", 4));

    // The file header: i386, one section; an executable 32-bit image that is a DLL.
    image.u16(kCoffOffset, 0x014C);
    image.u16(kCoffOffset + 2, 1);
    image.u16(kCoffOffset + 16, kOptionalSize);
    image.u16(kCoffOffset + 18, 0x2102);

    // The optional header (PE32): no entry point, one page of code, the usual defaults.
    const std::size_t o = kOptionalOffset;
    image.u16(o, 0x010B);
    image.u32(o + 4, kFileAlignment);      // size of code
    image.u32(o + 20, kSectionAlignment);  // base of code
    image.u32(o + 28, 0x1000'0000);        // image base
    image.u32(o + 32, kSectionAlignment);
    image.u32(o + 36, kFileAlignment);
    image.u16(o + 40, 4);                      // operating system version
    image.u16(o + 48, 4);                      // subsystem version
    image.u32(o + 56, 2 * kSectionAlignment);  // size of image
    image.u32(o + 60, kFileAlignment);         // size of headers
    image.u16(o + 68, 2);                      // the Windows GUI subsystem
    image.u32(o + 72, 0x10'0000);              // stack reserve and commit, heap reserve and commit
    image.u32(o + 76, 0x1000);
    image.u32(o + 80, 0x10'0000);
    image.u32(o + 84, 0x1000);
    image.u32(o + 92, 16);  // data directories, all empty

    // The one section: readable, executable code.
    const std::size_t s = kSectionOffset;
    image.text(s, ".text");
    image.u32(s + 8, 1);                   // virtual size
    image.u32(s + 12, kSectionAlignment);  // virtual address
    image.u32(s + 16, kFileAlignment);     // size of raw data
    image.u32(s + 20, kFileAlignment);     // pointer to raw data
    image.u32(s + 36, 0x6000'0020);
    image.u8(kFileAlignment, 0xC3);  // ret

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes().data()),
              static_cast<std::streamsize>(image.bytes().size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace talo::testing
