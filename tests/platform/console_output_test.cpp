#include "platform/console_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process_info.hpp"

namespace talo::platform {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteLine, FileGetsTheUtf8BytesAndBareLineBreaks) {
    const auto path = std::filesystem::temp_directory_path() / "talo_platform_write_line.txt";
    // Text mode: a stream that would turn "\n" into "\r\n" on Windows.
    std::FILE* file = std::fopen(path_to_utf8(path).c_str(), "w");
    ASSERT_NE(file, nullptr);
    write_line(file, "桥接状态: UDP收=0/s");
    write_line(file, "");
    write_line(file, "end");
    // Everything is on disk before the stream is closed.
    const std::string written = file_bytes(path);
    std::fclose(file);
    std::filesystem::remove(path);
    EXPECT_EQ(written, "桥接状态: UDP收=0/s\n\nend\n");
}

}  // namespace
}  // namespace talo::platform
