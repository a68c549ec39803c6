/*
 * Pins down the message a user reads when a CAN driver library cannot be loaded. Two table tests
 * feed a path, a loader text and a failure class straight into the functions that build the
 * messages, so the Windows wording is compared on every platform. The RealLoad tests instead place
 * an unusable file in a temporary folder, go through the loading functions and catch what they
 * report. There the loader's own answer counts, so the detailed expectations split on whether the
 * tests run on Windows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/adapter_test_support.hpp"
#include "adapters/i386_library.hpp"
#include "adapters/pcan_library.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zcan_sim.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/process_info.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;
using platform::LoadFailure;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::open_failure;
using testing::ScopedEnvironment;
using ::testing::StartsWith;
using testing::TempDir;

// The macro must carry a value on every platform, since it stands in an expression. A plain
// constant instead of #if keeps both branches compiled everywhere.
constexpr bool kOnWindows = TALO_TESTS_ON_WINDOWS != 0;

// The loader's texts as a Chinese Windows gives them, placeholder included.
constexpr std::string_view kBadImage = "%1 不是有效的 Win32 应用程序。";
// This text has no "%1", so it must come through the message builders unchanged.
constexpr std::string_view kModNotFound = "找不到指定的模块。";
constexpr std::string_view kDenied = "拒绝访问。";

TEST(ZcanLoadFailure, SaysWhatToDoForAnotherBitnessOrAMissingDependency) {
    struct Case {
        const zcan::ZcanVendor* vendor;
        std::string_view path;
        std::string_view cause;
        LoadFailure failure;
        std::string expected;
    };
    // Paths are raw strings and expectations are escaped ones, so "\" on the left and "\\" on the
    // right are the same single character. The advice after the line break depends on the vendor
    // as well as on the failure class, which is why both vendors appear under each explained
    // class.
    const Case cases[] = {
        {&zcan::kZlg, R"(C:\驱动 目录\zlgcan.dll)", kBadImage, LoadFailure::bad_image,
         "加载周立功 DLL 失败 C:\\驱动 目录\\zlgcan.dll: zlgcan.dll 不是有效的 Win32 应用程序。\n"
         "zlgcan.dll 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 zlgcan.dll"
         "（或文件已损坏）。请换用周立功驱动包中 64 位的 zlgcan.dll，即 ZLG_lib\\zlgcan_x64 "
         "文件夹里的那一个。"},
        {&zcan::kChuangxin, R"(C:\cx\ControlCANFD.dll)", kBadImage, LoadFailure::bad_image,
         "加载创芯 DLL 失败 C:\\cx\\ControlCANFD.dll: ControlCANFD.dll 不是有效的 Win32 "
         "应用程序。\n"
         "ControlCANFD.dll 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 "
         "ControlCANFD.dll（或文件已损坏）。请换用创芯驱动包中 64 位的 ControlCANFD.dll，即 "
         "CX_V1.21\\x64 文件夹里的那一个。"},
        {&zcan::kZlg, R"(C:\zlg\zlgcan.dll)", kModNotFound, LoadFailure::module_not_found,
         "加载周立功 DLL 失败 C:\\zlg\\zlgcan.dll: 找不到指定的模块。\n"
         "zlgcan.dll 所依赖的库找不到：请把周立功驱动包中的 kerneldlls 文件夹整个复制到 "
         "zlgcan.dll 旁边。"},
        {&zcan::kChuangxin, R"(C:\cx\ControlCANFD.dll)", kModNotFound,
         LoadFailure::module_not_found,
         "加载创芯 DLL 失败 C:\\cx\\ControlCANFD.dll: 找不到指定的模块。\n"
         "ControlCANFD.dll 所依赖的库找不到：请把创芯驱动包中与 ControlCANFD.dll 放在一起的其它 "
         "DLL 一并复制到 ControlCANFD.dll 旁边。"},
        // Any other failure keeps the one line it always had.
        {&zcan::kZlg, R"(C:\zlg\zlgcan.dll)", kDenied, LoadFailure::other,
         "加载周立功 DLL 失败 C:\\zlg\\zlgcan.dll: 拒绝访问。"},
        {&zcan::kZlg, "/opt/zlg/zlgcan.dll", "invalid ELF header", LoadFailure::other,
         "加载周立功 DLL 失败 /opt/zlg/zlgcan.dll: invalid ELF header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zcan::load_failure_text(*c.vendor, c.path, c.cause, c.failure), c.expected);
    }
}

// The found flag matters for a missing module: true means the file is there and lacks a
// dependency, false means the library itself is absent. A bad image gets its explanation either
// way.
TEST(PcanLoadFailure, ExplainsTheMistakeOrSaysToInstallPcanBasic) {
    struct Case {
        std::string_view file;
        std::string_view cause;
        LoadFailure failure;
        bool found;
        std::string expected;
    };
    // This replaces the whole message, so neither the path nor the loader's cause appears in it.
    const std::string install = "PCAN 适配器需要安装 PCAN-Basic";
    const Case cases[] = {
        // Found by the system's search, or named by the variable: a 32-bit library.
        {"PCANBasic.dll", kBadImage, LoadFailure::bad_image, false,
         "加载 PCAN-Basic 失败 PCANBasic.dll: PCANBasic.dll 不是有效的 Win32 应用程序。\n"
         "PCANBasic.dll 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 PCANBasic.dll"
         "（或文件已损坏）。请换用 64 位（x64）的 PCANBasic.dll，或安装 PEAK 的驱动（它把 64 "
         "位的 PCANBasic.dll 装到 System32）。"},
        {R"(D:\peak\Win32\PCANBasic.dll)", kBadImage, LoadFailure::bad_image, true,
         "加载 PCAN-Basic 失败 D:\\peak\\Win32\\PCANBasic.dll: PCANBasic.dll 不是有效的 Win32 "
         "应用程序。\nPCANBasic.dll 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 "
         "PCANBasic.dll（或文件已损坏）。请换用 64 位（x64）的 PCANBasic.dll，或安装 PEAK 的驱动"
         "（它把 64 位的 PCANBasic.dll 装到 System32）。"},
        // A file that is there but whose own dependency is not.
        {R"(D:\peak\PCANBasic.dll)", kModNotFound, LoadFailure::module_not_found, true,
         "加载 PCAN-Basic 失败 D:\\peak\\PCANBasic.dll: 找不到指定的模块。\n"
         "PCANBasic.dll 所依赖的库找不到：请安装 PEAK 的驱动。"},
        // Not there at all, or failing otherwise: as ever.
        {"PCANBasic.dll", kModNotFound, LoadFailure::module_not_found, false, install},
        {R"(D:\peak\PCANBasic.dll)", kDenied, LoadFailure::other, true, install},
    };
    for (const auto& c : cases) {
        // The arguments go in another order than the fields of Case: found comes second here but
        // fourth there.
        EXPECT_EQ(pcan::load_failure_text(c.file, c.found, c.cause, c.failure), c.expected)
            << c.file;
    }
}

// A 32-bit zlgcan.dll (or PCANBasic.dll) copied by mistake: Windows refuses it with error 193,
// and the message says so. Elsewhere the loader gives no such code: the one line as ever.
TEST(RealLoad, ThirtyTwoBitLibraryIsNamedAsSuch) {
    const TempDir temp;
    const fs::path zlgcan = temp.make_dir("zlg") / "zlgcan.dll";
    testing::write_i386_library(zlgcan);
    // The loader is given the folder, not the file, and must look for zlgcan.dll in it by itself.
    const std::string zlg_message = open_failure([&] { zcan::load_zlg_dll(zlgcan.parent_path()); });
    // Only this prefix is the same on every system; what follows is the loader's own text, which
    // varies with the system and its language.
    EXPECT_THAT(zlg_message,
                StartsWith("加载周立功 DLL 失败 " + platform::path_to_utf8(zlgcan) + ": "));
    EXPECT_THAT(zlg_message, Not(HasSubstr("%1")));
    // A replacement character would show that the loader's text was decoded from the wrong
    // encoding.
    EXPECT_THAT(zlg_message, Not(HasSubstr("\xEF\xBF\xBD")));  // U+FFFD

    const fs::path pcan_basic = temp.make_dir("peak") / "PCANBasic.dll";
    fs::copy_file(zlgcan, pcan_basic);
    // The variable points the PCAN loading at the copy and has to be set before require_library
    // runs.
    const ScopedEnvironment variable("TALO_CANFD_PCAN_LIB", platform::path_to_utf8(pcan_basic));
    const std::string pcan_message = open_failure([] { pcan::require_library(); });

    if (kOnWindows) {
        EXPECT_THAT(zlg_message, HasSubstr(": zlgcan.dll "));  // the text's "%1" filled
        EXPECT_THAT(zlg_message,
                    HasSubstr("\nzlgcan.dll 的位数与本程序不符：本程序是 64 位的，这里放的是 32 "
                              "位的 zlgcan.dll（或文件已损坏）。请换用周立功驱动包中 64 位的 "
                              "zlgcan.dll，即 ZLG_lib\\zlgcan_x64 文件夹里的那一个。"));
        EXPECT_THAT(pcan_message,
                    StartsWith("加载 PCAN-Basic 失败 " + platform::path_to_utf8(pcan_basic)));
        EXPECT_THAT(pcan_message, HasSubstr("\nPCANBasic.dll 的位数与本程序不符："));
    } else {
        // Without the bad-image code no advice is added for zlgcan.dll, and PCAN falls back to its
        // install text, as in the table's row for other failures.
        EXPECT_THAT(zlg_message, Not(HasSubstr("\n")));
        EXPECT_EQ(pcan_message, "PCAN 适配器需要安装 PCAN-Basic");
    }
}

// A zlgcan.dll whose own dependencies are not there (Windows error 126, only Windows tells it):
// the message points to the kerneldlls folder.
TEST(RealLoad, MissingDependencyPointsToTheKerneldllsFolder) {
    if (!kOnWindows) {
        GTEST_SKIP() << "only Windows tells a missing dependency by its code";
    }
    const TempDir temp;
    const fs::path zlgcan = temp.make_dir("zlg") / "zlgcan.dll";
    // Only the library itself is copied, under the name the loader looks for. What it depends on
    // stays behind, so the file is found and its loading still fails.
    fs::copy_file(platform::path_from_utf8(TALO_LIBRARY_WITH_DEPENDENCIES), zlgcan);
    const std::string message = open_failure([&] { zcan::load_zlg_dll(zlgcan.parent_path()); });
    EXPECT_THAT(message,
                StartsWith("加载周立功 DLL 失败 " + platform::path_to_utf8(zlgcan) + ": "));
    EXPECT_THAT(message, HasSubstr("\nzlgcan.dll 所依赖的库找不到：请把周立功驱动包中的 kerneldlls "
                                   "文件夹整个复制到 zlgcan.dll 旁边。"));
}

}  // namespace
}  // namespace talo
