// The diagnostic report: the machine a library's header names, the file written whole or not at
// all, and the report of the virtual ZLG box, opened for a moment or, while a run holds it, not
// at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/zcan_library.hpp"
#include "frontend/diagnostic_report.hpp"
#include "frontend/library_image.hpp"
#include "frontend/settings.hpp"
#include "platform/whole_file.hpp"
#include "sim/zcan_sim_control.h"

namespace talo {
namespace {

namespace fs = std::filesystem;

// A PE file's first bytes: "MZ", the header's offset at 0x3C, "PE\0\0" and the machine there.
std::vector<unsigned char> pe_header(std::uint32_t pe_offset, std::uint16_t machine,
                                     std::size_t size) {
    // The buffer has exactly `size` bytes, zeroed, so a small `size` stands for a file that ends
    // early.
    std::vector<unsigned char> bytes(size, 0);
    // Stores the low byte first, as PE fields are, and drops whatever falls beyond the end. With a
    // size of 0x3E, the four bytes of the offset at 0x3C are cut to two; with an offset of
    // 0xFFFFFFF0, neither the signature nor the machine is written.
    const auto put = [&bytes](std::size_t at, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    put(0, 'M' | ('Z' << 8), 2);
    put(0x3C, pe_offset, 4);
    // Only the two low bytes of the value are set, so a width of 4 also writes the two zero bytes
    // that end the signature.
    put(pe_offset, 'P' | ('E' << 8), 4);
    // The sum is formed as a size_t, so that where this is 64 bits wide an offset near the top of
    // 32 bits does not wrap round to the start of the buffer.
    put(std::size_t{pe_offset} + 4, machine, 2);
    return bytes;
}

// The length comes from the view, so zero bytes inside the text are kept. Callers with such bytes
// must pass a string built with a length, since a bare literal would end at the first zero.
std::vector<unsigned char> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// One header and the exact text expected for it; `name` only labels a failure.
struct MachineCase {
    const char* name;
    std::vector<unsigned char> header;
    std::string machine;
};

TEST(LibraryImage, NamesTheMachineAndNeverReadsBeyondTheHeader) {
    // The literal is split after \x7F because a hex escape swallows every hex digit that follows,
    // and the E of ELF is one. The next two bytes give the class (2 is 64-bit) and the byte order
    // (1 is little-endian).
    std::vector<unsigned char> elf64 =
        bytes_of(std::string("\x7F"
                             "ELF\x02\x01",
                             6));
    // The machine field lies at bytes 18 and 19, so 20 bytes are the least that hold it.
    // Little-endian puts 0x3E in the first of the two.
    elf64.resize(20, 0);
    elf64[18] = 0x3E;
    std::vector<unsigned char> elf32_big =
        bytes_of(std::string("\x7F"
                             "ELF\x01\x02",
                             6));
    elf32_big.resize(20, 0);
    // Big-endian, so the low byte of the machine comes second: 00 03 must read as 0x3, not as
    // 0x300.
    elf32_big[19] = 0x03;
    auto bad_signature = pe_header(0x80, 0x8664, 0x100);
    // Turns "PE" into "PX" in a header of full length, so the answer must be a wrong signature and
    // not an incomplete header.
    bad_signature[0x81] = 'X';
    // The short sizes cut one field each: 0x85 leaves the signature and one byte of the machine,
    // 0x82 leaves only "PE", and 0x3E leaves half of the offset.
    const MachineCase cases[] = {
        {"x64", pe_header(0x80, 0x8664, 0x100), "x86-64 (0x8664)"},
        {"x86", pe_header(0xF8, 0x14C, 0x200), "x86 (0x14c)"},
        {"arm64", pe_header(0x40, 0xAA64, 0x80), "ARM64 (0xaa64)"},
        {"other PE machine", pe_header(0x40, 0x1C4, 0x80), "PE 0x1c4"},
        {"ends before the machine", pe_header(0x80, 0x8664, 0x85), "未知：文件头不完整"},
        {"ends before the signature", pe_header(0x80, 0x8664, 0x82), "未知：文件头不完整"},
        {"ends before the offset", pe_header(0x80, 0x8664, 0x3E), "未知：文件头不完整"},
        {"offset far beyond the file", pe_header(0xFFFFFFF0, 0x8664, 0x100), "未知：文件头不完整"},
        {"MZ without PE", bad_signature, "未知：不是 PE 或 ELF 文件"},
        {"ELF 64-bit", elf64, "ELF 64 位 x86-64 (0x3e)"},
        {"ELF 32-bit big-endian", elf32_big, "ELF 32 位 x86 (0x3)"},
        {"ELF cut short",
         bytes_of(std::string("\x7F"
                              "ELF\x02\x01\x01",
                              7)),
         "未知：文件头不完整"},
        {"a text file", bytes_of("not a library at all"), "未知：不是 PE 或 ELF 文件"},
        {"empty", {}, "未知：文件头不完整"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(image_machine_text(each.header), each.machine) << each.name;
    }
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps carriage returns as they are on disk; text mode on Windows would hide the
    // line ends that the test compares.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test an empty folder named after the test itself, so that tests of this fixture do
// not see each other's files.
class ReportFile : public ::testing::Test {
protected:
    ReportFile()
        : folder(fs::temp_directory_path() /
                 (std::string("talo-report-test-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Clears what a run that ended before its destructor may have left; a folder that does not
        // exist is no error here.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~ReportFile() override { fs::remove_all(folder); }

    // Names without the folder, in whatever order the system lists them. Sort them before
    // comparing more than one.
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.push_back(entry.path().filename());
        }
        return found;
    }

    fs::path folder;
};

// The older text is longer than the new one, so writing over it in place without cutting the file
// would leave its tail and fail the comparison.
TEST_F(ReportFile, ReplacesAFileWholeWithAByteOrderMarkAndTheSystemsLineEnds) {
    const fs::path path = folder / "报告.txt";
    std::ofstream(path) << "an older report that is much longer than the new one\n";
    write_report_file(path, "[程序]\n版本: 1\n");
    const std::string end(platform::text_line_end());
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF[程序]" + end + "版本: 1" + end);
    EXPECT_EQ(files(), std::vector<fs::path>{"报告.txt"}) << "no temporary file is left";
}

TEST_F(ReportFile, AFolderThatIsNotThereGivesThePathAndTheReasonAndLeavesNothing) {
    const fs::path path = folder / "missing" / "report.txt";
    try {
        write_report_file(path, "text\n");
        FAIL() << "written into a folder that is not there";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // rfind with position 0 looks at the start only, which makes this a test for the prefix.
        EXPECT_EQ(text.rfind("无法保存诊断报告到 ", 0), 0U) << text;
        EXPECT_NE(text.find((folder / "missing" / "report.txt").lexically_normal().string()),
                  std::string::npos)
            << text;
        // The system's reason follows the path (the console's end-to-end test reads it).
        const auto colon = text.rfind("：");
        ASSERT_NE(colon, std::string::npos) << text;
        // The full-width colon takes several bytes and rfind gives the first of them, so its whole
        // length is added before asking whether anything follows.
        EXPECT_GT(text.size(), colon + std::string_view("：").size()) << text;
    }
    // Neither the missing folder nor a temporary file may have been created along the way.
    EXPECT_TRUE(files().empty());
}

// The virtual ZLG box, loaded as the report loads it, so that its call log shows the report's
// opens.
template <typename Function>
Function control(const char* name) {
    // The cast is unchecked: `Function` has to be the type of the very function named, which
    // callers get from decltype of its declaration in the simulator's header.
    const auto& library = zcan::load_zlg_dll(fs::path(TALO_SIM_ZLG_DIR));
    return reinterpret_cast<Function>(library.library->symbol(name));
}

size_t calls(const char* function) {
    return control<decltype(&talo_sim_call_count)>("talo_sim_call_count")(function);
}

// The module ID and both ports differ from the defaults (1, 9000 and 9001), so a report that
// printed defaults instead of these settings would fail.
ReportInput zlg_input() {
    BridgeSettings settings;
    settings.module_id = 7;
    settings.udp_bind_port = 9300;
    settings.udp_peer_port = 9301;
    ReportInput input{.program = "test",
                      .version_line = "2.1.0 (commit test)",
                      .settings = settings,
                      .config = build_bridge_config(settings)};
    input.config.bus.zlg_lib_dir = fs::path(TALO_SIM_ZLG_DIR);
    return input;
}

class ZlgReport : public ::testing::Test {
protected:
    // The reset comes first, so that a box unplugged by one test is there again for the next. The
    // logs are cleared last, because the tests compare call counts with exact numbers.
    ZlgReport() {
        control<decltype(&talo_sim_reset)>("talo_sim_reset")();
        control<decltype(&talo_sim_set_serial)>("talo_sim_set_serial")("ZLG-REPORT-7");
        control<decltype(&talo_sim_clear_logs)>("talo_sim_clear_logs")();
    }
    ~ZlgReport() override { control<decltype(&talo_sim_reset)>("talo_sim_reset")(); }
};

bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

// `running` is left unset, so the report has to open the box itself to learn its serial, model and
// channels.
TEST_F(ZlgReport, NamesTheLibraryAndTheBoxOfAShortOpenThatIsClosedAgain) {
    const std::string text = report_text(zlg_input());
    const std::string library =
        (fs::absolute(fs::path(TALO_SIM_ZLG_DIR)).lexically_normal() / "zlgcan.dll").string();
    for (const std::string& line : std::vector<std::string>{
             "版本: 2.1.0 (commit test)", "模组 ID: 7", "桥接转发端口: 9300",
             "Vantorel 接收端口: 9301", "查找 1: " + library + "（存在）", "已加载: " + library,
             "序列号: ZLG-REPORT-7", "型号: USBCANFD-200U", "通道数: 2", "状态: 无运行"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    }
    // The virtual box is a PE file on Windows, an ELF one elsewhere: 64-bit x86 either way.
    EXPECT_TRUE(has_line(text, "机器类型: x86-64 (0x8664)") ||
                has_line(text, "机器类型: ELF 64 位 x86-64 (0x3e)"))
        << text;
    // One open, one close and no device left open together show that the report gave the box back.
    EXPECT_EQ(calls("ZCAN_OpenDevice"), 1U);
    EXPECT_EQ(calls("ZCAN_CloseDevice"), 1U);
    EXPECT_EQ(control<decltype(&talo_sim_open_devices)>("talo_sim_open_devices")(), 0U);
}

TEST_F(ZlgReport, ABoxThatDoesNotOpenGivesItsOpenError) {
    control<decltype(&talo_sim_unplug)>("talo_sim_unplug")(0);
    const std::string text = report_text(zlg_input());
    EXPECT_NE(text.find("\n打开失败: "), std::string::npos) << text;
    EXPECT_EQ(text.find("\n序列号: ZLG-REPORT-7"), std::string::npos) << text;
}

// The serial of the run differs from the one set in the box, so the line found shows that it came
// from `running`. The count of zero opens confirms that the box was left alone.
TEST_F(ZlgReport, ABoxARunHoldsIsNotOpenedAgain) {
    ReportInput input = zlg_input();
    input.running =
        AdapterCapabilities{.driver_name = "zlgcan", .channel_serial = "ZLG-RUN", .vendor = "ZLG"};
    // A CAN node turns error passive once an error counter passes 127, so a count of 128 fits the
    // state given.
    input.status = BridgeStatus{.bus = {.kind = BusStateKind::passive, .tx_errors = 128},
                                .vantorel = VantorelReceiver::nobody};
    const std::string text = report_text(input);
    for (const std::string line : {"序列号: ZLG-RUN", "状态: 运行中", "总线状态: 错误被动",
                                   "错误计数: 发送错误计数=128", "Vantorel 接收: 无人接收"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    }
    EXPECT_EQ(calls("ZCAN_OpenDevice"), 0U);
}

TEST(Report, HoldsTheNewestLogLinesOnly) {
    ReportInput input{.program = "test",
                      .version_line = "v",
                      .settings = {},
                      .config = build_bridge_config(BridgeSettings{.adapter = "pcan"})};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < REPORT_LOG_LINES + 5; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    input.log_lines = lines;
    const std::string text = report_text(input);
    EXPECT_TRUE(has_line(text, "行数: " + std::to_string(REPORT_LOG_LINES)));
    EXPECT_FALSE(has_line(text, "line 4"));
    EXPECT_TRUE(has_line(text, "line 5"));
    // The log closes the report, so its newest line must also be the last line of the text.
    EXPECT_TRUE(text.ends_with("\nline " + std::to_string(REPORT_LOG_LINES + 4) + "\n"));
}

}  // namespace
}  // namespace talo
