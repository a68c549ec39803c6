/*
 * Holds the system error category to three promises: its texts are well-formed UTF-8 with no
 * trailing line break, its codes compare as the standard system category's do, and a failed bind
 * carries such a code and text. A small UTF-8 checker, itself tested against hand-written byte
 * sequences, judges the texts, and a hex dump shows the bytes when a check fails. Native codes
 * differ between systems, so the tests pick a Windows number or an errno value through kOnWindows.
 */
#include "platform/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/udp_socket.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// Whether `text` is well-formed UTF-8 (no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF) without U+FFFD, the mark a conversion leaves
// where it met bytes it could not read.
bool clean_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t point = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07U;
        } else if (lead >= 0xE0) {
            // Leads 0xF5 to 0xFF also land in this branch; length 0 marks them as invalid for the
            // check below.
            length = lead <= 0xEF ? 3 : 0;
            point = lead & 0x0FU;
        } else if (lead >= 0xC2) {
            length = 2;
            point = lead & 0x1FU;
        } else if (lead >= 0x80) {
            return false;  // a continuation byte without its lead, or an overlong lead
        }
        // Must come before the continuation loop, which reads text[i + k] with no bounds check of
        // its own.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            point = (point << 6U) | (next & 0x3FU);
        }
        // Indexed by sequence length; a smaller value means an overlong form. E0 80 AF decodes to
        // 0x2F, below the 0x800 that three bytes must reach, so it is refused.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
            point == 0xFFFD) {
            return false;
        }
        i += length;
    }
    return true;
}

// Failure messages print bytes as hex because the text under test may itself be unreadable; 0xB7
// becomes "B7 ".
std::string bytes_of(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE8 is negative and would index outside kDigits
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        hex += {kDigits[byte >> 4U], kDigits[byte & 0x0FU], ' '};
    }
    return hex;
}

TEST(CleanUtf8, RefusesWhatAConversionWouldGarble) {
    struct Case {
        std::string_view text;
        bool clean;
    };
    const Case cases[] = {
        {"bind: Address already in use", true},
        {"\xE8\xAE\xBF\xE9\x97\xAE\xE8\xA2\xAB\xE6\x8B\x92\xE7\xBB\x9D\xE3\x80\x82",
         true},                                                       // 访问被拒绝。
        {"\xF0\x9F\x98\x80", true},                                   // U+1F600
        {"\xB7\xC3\xCE\xCA\xB1\xBB\xBE\xDC\xBE\xF8\xA1\xA3", false},  // the same in GBK
        {"\xEF\xBF\xBD", false},                                      // U+FFFD
        {"\xC0\xAF", false},                                          // overlong "/"
        {"\xED\xA0\x80", false},                                      // a surrogate
        {"\xE8\xAE", false},                                          // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_utf8(c.text), c.clean) << bytes_of(c.text);
    }
}

// The errors a user meets most at start-up: access denied, a library not found, a library of
// another bitness, a taken port (on POSIX their nearest errno values).
TEST(SystemErrorCategory, TextsAreCleanUtf8WithoutTheTrailingLineBreak) {
    struct Case {
        int windows;
        int posix;
    };
    const Case cases[] = {{5, EACCES}, {126, ENOENT}, {193, ENOEXEC}, {10048, EADDRINUSE}};
    for (const auto& c : cases) {
        const int code = testing::kOnWindows ? c.windows : c.posix;
        const std::string text = system_error_category().message(code);
        // Has to stop the test on failure: text.back() below is undefined for an empty string.
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_TRUE(clean_utf8(text)) << code << ": " << bytes_of(text);
        EXPECT_EQ(std::string_view(" \t\r\n").find(text.back()), std::string_view::npos)
            << code << ": " << bytes_of(text);
    }
    if (testing::kOnWindows) {
        // A number the system has no text for falls back to "error " and the decimal value:
        // 0x7FFFFF00 is 2147483647 - 255 = 2147483392.
        EXPECT_EQ(system_error_category().message(0x7FFF'FF00), "error 2147483392");
    }
}

TEST(SystemErrorCategory, ComparesAsTheStandardSystemCategoryDoes) {
    const int in_use = testing::kOnWindows ? 10048 : EADDRINUSE;
    const std::error_code ours = system_error_code(in_use);
    const std::error_code standard(in_use, std::system_category());
    // Error categories compare by identity, so this holds for the one shared category object and
    // not for a look-alike.
    EXPECT_EQ(ours.category(), system_error_category());
    EXPECT_EQ(ours.default_error_condition(), standard.default_error_condition());
    // Asks for the same answer from both codes, not for true, so the test follows whatever mapping
    // the standard library has.
    EXPECT_EQ(ours == std::errc::address_in_use, standard == std::errc::address_in_use);
    EXPECT_TRUE(is_system_error_code(ours));
    EXPECT_TRUE(is_system_error_code(standard));
    // A generic-category code is refused even on POSIX, where its value equals the native one: the
    // category decides, not the number.
    EXPECT_FALSE(is_system_error_code(std::make_error_code(std::errc::address_in_use)));
}

TEST(SystemErrorCategory, TakenPortReadsAsTheSystemsText) {
    UdpSocket first;
    // Port 0 lets the system choose a free port. This socket must stay open while the second one
    // tries the same address and port.
    first.bind("127.0.0.1", 0);
    UdpSocket second;
    try {
        second.bind("127.0.0.1", first.local_address().port);
        ADD_FAILURE() << "bound a taken port";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), system_error_code(testing::kOnWindows ? 10048 : EADDRINUSE));
        const std::string what = error.what();
        // The text is the failed operation, a colon and the category's message, with nothing added
        // behind.
        EXPECT_EQ(what, "bind: " + system_error_category().message(error.code().value()));
        EXPECT_TRUE(clean_utf8(what)) << bytes_of(what);
    }
}

}  // namespace
}  // namespace talo::platform
