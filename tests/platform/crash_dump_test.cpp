/*
 * Exercises the listing, one-time reporting and pruning of crash dumps with tiny files that only
 * carry a dump's name. Each test works in a temporary folder of its own and reads it back through
 * crash_dumps, so expectations are plain lists of names. The last test passes no folder in: it
 * steers the lookup through environment variables and follows it to the finished notice text.
 */
#include "platform/crash_dump.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frontend/crash_notice.hpp"
#include "platform/process_info.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

namespace fs = std::filesystem;

class CrashDumpFolder : public ::testing::Test {
protected:
    CrashDumpFolder() {
        // The random number keeps test processes that run at the same time from listing each
        // other's dumps.
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("talo-crashes-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~CrashDumpFolder() override {
        // With an error_code a failed removal is ignored; an exception leaving a destructor would
        // end the test program.
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path add(const std::string& name) const {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(folder_ / name) << "MDMP";
        return folder_ / name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& dump : crash_dumps(folder_)) {
            names.push_back(dump.filename().string());
        }
        return names;
    }

    fs::path folder_;
};

// The numbers at the end (88, 4000, 12) run against the times on purpose: ordering by them would
// put kNew first.
constexpr const char* kOlder = "talo-canfd-bridge-20261230-235959-88.dmp";
constexpr const char* kOld = "talo-canfd-bridge-20261231-080000-4000.dmp";
constexpr const char* kNew = "talo-canfd-bridge-20261231-090000-12.dmp";

TEST_F(CrashDumpFolder, DumpsAreOrderedByTheTimeInTheirNamesAndOtherFilesAreNotDumps) {
    // written newest first, and beside files that only look alike
    add(kNew);
    add(kOlder);
    add(kOld);
    // In turn: no time or number, another extension, another program's prefix, and below them a
    // folder whose name would pass for a dump.
    add("talo-canfd-bridge-.dmp");
    add("talo-canfd-bridge-20261231-100000-1.txt");
    add("other-20261231-100000-1.dmp");
    fs::create_directory(folder_ / "talo-canfd-bridge-20261231-110000-1.dmp");
    EXPECT_EQ(names(), (std::vector<std::string>{kOlder, kOld, kNew}));
}

TEST_F(CrashDumpFolder, NewestDumpIsNamedOnceAndTheOlderOnesWithIt) {
    add(kOlder);
    add(kOld);
    // Two dumps are waiting and the newer is returned; the empty second answer shows that kOlder
    // was marked as reported along with it.
    EXPECT_EQ(take_unreported_crash_dump(folder_), folder_ / kOld);
    EXPECT_EQ(take_unreported_crash_dump(folder_), std::nullopt);

    // a later crash is named at the next start, once
    add(kNew);
    EXPECT_EQ(take_unreported_crash_dump(folder_), folder_ / kNew);
    EXPECT_EQ(take_unreported_crash_dump(folder_), std::nullopt);
    EXPECT_EQ(names().size(), 3U);  // naming removes nothing
}

TEST_F(CrashDumpFolder, DumpMadeAgainUnderARemovedNamesNameIsNew) {
    add(kOld);
    ASSERT_TRUE(take_unreported_crash_dump(folder_));
    fs::remove(folder_ / kOld);
    EXPECT_EQ(take_unreported_crash_dump(folder_), std::nullopt);  // nothing left to name
    add(kNew);
    ASSERT_TRUE(take_unreported_crash_dump(folder_));
    // the marker forgot the removed one
    add(kOld);
    // kOld is older than kNew, which was just reported, so remembering only the newest reported
    // name would wrongly hide it.
    EXPECT_EQ(take_unreported_crash_dump(folder_), folder_ / kOld);
}

TEST_F(CrashDumpFolder, MissingFolderHasNothingToNameAndIsNotMade) {
    const fs::path missing = folder_ / "missing";
    EXPECT_EQ(take_unreported_crash_dump(missing), std::nullopt);
    EXPECT_TRUE(crash_dumps(missing).empty());
    remove_old_crash_dumps(missing);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CrashDumpFolder, KeepsTheFiveNewest) {
    std::vector<std::string> all;
    for (int second = 0; second < 8; ++second) {
        // The second is appended as a single digit, so the loop must stay below 10 for the names
        // to remain valid times in ascending order.
        all.push_back("talo-canfd-bridge-20261231-12000" + std::to_string(second) + "-7.dmp");
        add(all.back());
    }
    add("notes.txt");
    remove_old_crash_dumps(folder_);
    // Of the seconds 0 to 7 the five newest are 3 to 7, hence begin() + 3.
    EXPECT_EQ(names(), std::vector<std::string>(all.begin() + 3, all.end()));
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
    remove_old_crash_dumps(folder_);
    EXPECT_EQ(names().size(), CRASH_DUMPS_KEPT);
}

TEST_F(CrashDumpFolder, NoticeNamesTheDumpInTheSystemsFolderOnce) {
    // the programs' folder, moved here through the variables that name it
    testing::ScopedVariable local_app_data("LOCALAPPDATA");
    // Both variables are saved although only one is changed, as which one that is depends on the
    // platform.
    testing::ScopedVariable state_home("XDG_STATE_HOME");
    testing::set_environment(testing::kOnWindows ? "LOCALAPPDATA" : "XDG_STATE_HOME",
                             path_to_utf8(folder_ / "状态 目录").c_str());
    const fs::path crashes = crash_dump_folder();
    EXPECT_EQ(crashes, folder_ / "状态 目录" / "TALO" / "talo-canfd-bridge" / "crashes");
    EXPECT_EQ(take_crash_notice(), std::nullopt);

    fs::create_directories(crashes);
    std::ofstream(crashes / kOld) << "MDMP";
    EXPECT_EQ(take_crash_notice(),
              "上次运行异常结束，诊断文件：" + path_to_utf8(crashes / kOld) +
                  "；模组可能仍在 CANFD 调试通道，启动并配对后停止即可切回 USB");
    EXPECT_EQ(take_crash_notice(), std::nullopt);
}

}  // namespace
}  // namespace talo::platform
