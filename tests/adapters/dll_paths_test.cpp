/*
 * Checks which directories the search for zlgcan.dll lists, in what order, and which one it picks.
 * The fixture tests set two environment variables and the working directory through scoped
 * objects, call search() and compare the result. The program's own folder cannot be chosen by a
 * test, so expected values for it are computed at run time. The remaining tests call the helpers
 * in detail directly. Environment and working directory belong to the whole process, so the
 * fixture tests must not run side by side in one process.
 */
#include "adapters/dll_paths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string_view>

#include "adapters/adapter_test_support.hpp"
#include "platform/process_info.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::ScopedWorkingDirectory;
using testing::TempDir;

// The subfolders looked for below each root; below() spells out the same two names and must change
// with them.
constexpr std::array<std::string_view, 2> kZlgParts = {"ZLG_lib", "zlgcan_x64"};
constexpr const char* kEnvVar = "TALO_CANFD_ZLG_LIB_DIR";
constexpr const char* kAppRoot = "TALO_CANFD_APP_ROOT";

// Applies to roots only. A directory given explicitly or by kEnvVar is used as it stands, without
// these subfolders.
fs::path below(const fs::path& root) {
    return root / "ZLG_lib" / "zlgcan_x64";
}

RuntimeDllLocation search(const std::optional<fs::path>& explicit_dir = std::nullopt) {
    return resolve_runtime_dll_dir(explicit_dir, kZlgParts, "zlgcan.dll", kEnvVar);
}

// Resolved because the search lists its candidates with links followed, and the tests compare
// paths for equality.
fs::path executable_dir() {
    return detail::resolve(platform::executable_path().parent_path());
}

// Every test starts from a clean environment: no variables, a working directory of its own.
class RuntimeDllSearch : public ::testing::Test {
protected:
    // Declared first because cwd_ needs it. Members are destroyed in reverse, so the working
    // directory is put back before the temporary directory that contains it is removed.
    TempDir temp_;
    ScopedEnvironment env_{kEnvVar, std::nullopt};
    ScopedEnvironment app_root_{kAppRoot, std::nullopt};
    ScopedWorkingDirectory cwd_{temp_.make_dir("work")};
};

TEST_F(RuntimeDllSearch, ExplicitDirectoryIsTheOnlyCandidateEvenWithoutTheLibrary) {
    const fs::path with_library = temp_.make_file("env/zlgcan.dll").parent_path();
    // Both the variable's directory and the working directory hold the library, so choosing the
    // empty explicit directory shows that neither was consulted.
    temp_.make_file("work/ZLG_lib/zlgcan_x64/zlgcan.dll");
    const ScopedEnvironment env(kEnvVar, platform::path_to_utf8(with_library));

    const fs::path chosen = temp_.make_dir("explicit");
    const auto location = search(chosen);
    EXPECT_EQ(location.directory, chosen);
    // The list has just one entry: an explicit directory ends the search instead of heading it.
    EXPECT_EQ(location.searched, std::vector<fs::path>{chosen});
}

TEST_F(RuntimeDllSearch, EmptyExplicitDirectoryAndEmptyVariableCountAsAbsent) {
    // With the explicit path and both variables empty, the program's folder must come first and
    // the working directory last.
    const ScopedEnvironment env(kEnvVar, "");
    const auto location = search(fs::path());
    // ASSERT rather than EXPECT, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(location.searched.empty());
    EXPECT_EQ(location.searched.front(), below(executable_dir()));
    EXPECT_EQ(location.searched.back(), below(temp_.path() / "work"));
}

TEST_F(RuntimeDllSearch, VariableDirectoryIsTheLibraryDirectoryAndWinsOverTheRoots) {
    const fs::path from_env = temp_.make_file("drv/zlgcan.dll").parent_path();
    // A second copy in the working directory makes the choice a real contest between the variable
    // and the roots.
    temp_.make_file("work/ZLG_lib/zlgcan_x64/zlgcan.dll");
    const ScopedEnvironment env(kEnvVar, platform::path_to_utf8(from_env));

    const auto location = search();
    EXPECT_EQ(location.directory, from_env);
    // Guards the indexing below; the variable, the program's folder and the working directory give
    // at least three entries.
    ASSERT_GE(location.searched.size(), 3U);
    EXPECT_EQ(location.searched[0], from_env);
    EXPECT_EQ(location.searched[1], below(executable_dir()));
    // Only the last place is fixed here, because a project or resource root may add entries in
    // between.
    EXPECT_EQ(location.searched.back(), below(temp_.path() / "work"));
}

TEST_F(RuntimeDllSearch, RootsComeInOrderAndTheFirstCandidateIsChosenWhenNoneHoldsTheLibrary) {
    const fs::path app_root = temp_.make_dir("app");
    const ScopedEnvironment root(kAppRoot, platform::path_to_utf8(app_root));
    // Names a directory that is never created; it must still be listed, and first.
    const ScopedEnvironment env(kEnvVar, platform::path_to_utf8(temp_.path() / "missing"));

    const auto location = search();
    const fs::path exe_dir = executable_dir();
    // The program's own places (its folder, a project above its .venv, the resource root of an
    // installed program: none for the test program, whose folder is not named bin) before the
    // working directory, which comes last.
    std::vector<fs::path> expected = {temp_.path() / "missing", below(app_root), below(exe_dir)};
    // Depends on where the test program was built: a folder inside a .venv adds one more
    // candidate.
    if (auto project = detail::venv_root(exe_dir)) {
        expected.push_back(detail::resolve(below(*project)));
    }
    // The root returned here contains "..", so the expected path is resolved before it is
    // compared.
    if (auto resources = detail::resource_root(exe_dir)) {
        expected.push_back(detail::resolve(below(*resources)));
    }
    expected.push_back(below(temp_.path() / "work"));
    EXPECT_EQ(location.searched, expected);
    // No candidate holds the library, so the first one is returned even though it does not exist.
    EXPECT_EQ(location.directory, temp_.path() / "missing");
}

TEST_F(RuntimeDllSearch, LibraryBesideTheProgramWinsOverOneInTheWorkingDirectory) {
    // A zlgcan.dll in whatever folder the program was started from must not be taken while the
    // one shipped below the program's folder is there.
    temp_.make_file("work/ZLG_lib/zlgcan_x64/zlgcan.dll");
    const fs::path shipped = below(executable_dir());
    const fs::path library = shipped / "zlgcan.dll";
    std::error_code error;
    // The test creates this folder and later removes it whole, so it must not touch one that is
    // already there.
    if (fs::exists(shipped.parent_path(), error)) {
        GTEST_SKIP() << "the test program's folder has a ZLG_lib folder of its own";
    }
    // The stream in the block below closes at its brace, so the file is complete before the search
    // and no longer open when it is removed.
    fs::create_directories(shipped, error);
    { std::ofstream(library) << "stand-in"; }
    const auto location = search();
    // Removed before the checks, which need only the recorded paths. A library left here would
    // also change the outcome for later tests that expect none in the program's folder.
    fs::remove_all(shipped.parent_path(), error);
    EXPECT_EQ(location.directory, shipped);
    EXPECT_EQ(location.searched.back(), below(temp_.path() / "work"));
}

TEST_F(RuntimeDllSearch, WorkingDirectoryThatIsTheExecutableDirectoryIsListedOnce) {
    const fs::path exe_dir = executable_dir();
    // Overrides the fixture's working directory until the test body ends, which then returns to
    // "work".
    const ScopedWorkingDirectory cwd(exe_dir);
    const auto location = search();
    ASSERT_FALSE(location.searched.empty());
    EXPECT_EQ(location.searched.front(), below(exe_dir));
    // Two roots lead to the same candidate; the front check above shows that the earlier place is
    // the one kept.
    EXPECT_EQ(std::count(location.searched.begin(), location.searched.end(), below(exe_dir)), 1);
}

TEST_F(RuntimeDllSearch, CandidateReachedThroughASymlinkIsListedUnderItsTarget) {
    const fs::path target = temp_.make_dir("real");
    if (!testing::try_directory_symlink(target, temp_.path() / "link")) {
        GTEST_SKIP() << "no directory symlinks here";
    }
    // Entered through the link, while the expected path below names the target. The working
    // directory's candidate is the last one, hence back().
    const ScopedWorkingDirectory cwd(temp_.path() / "link");
    EXPECT_EQ(search().searched.back(), below(target));
}

TEST_F(RuntimeDllSearch, LeadingTildeOfTheAppRootIsTheHomeDirectory) {
    const auto home = platform::home_directory();
    if (!home) {
        GTEST_SKIP() << "no home directory";
    }
    // The name is meant not to exist: a candidate is listed without being there, so nothing is
    // created in the home directory.
    const ScopedEnvironment root(kAppRoot, "~/talo-no-such-app-root");
    // With kEnvVar empty the app root heads the list. The expected path is resolved too, since the
    // home directory may itself be reached through a link.
    EXPECT_EQ(search().searched.front(), detail::resolve(below(*home / "talo-no-such-app-root")));
}

TEST(ExpandHome, OnlyALoneLeadingTildeIsExpanded) {
    const auto home = platform::home_directory();
    if (!home) {
        GTEST_SKIP() << "no home directory";
    }
    EXPECT_EQ(detail::expand_home("~"), *home);
    EXPECT_EQ(detail::expand_home("~/drv/x64"), *home / "drv" / "x64");
    // A tilde further along, a tilde joined to a name, one inside a name and empty text all stay
    // unchanged.
    for (const char* kept : {"drv/~", "~someone/drv", "a~b", ""}) {
        EXPECT_EQ(detail::expand_home(kept), fs::path(kept)) << kept;
    }
}

TEST(Resolve, MakesAbsoluteAndAcceptsWhatDoesNotExist) {
    const TempDir temp;
    const ScopedWorkingDirectory cwd(temp.path());
    // Relative paths start at the working directory. The comparison works because TempDir's own
    // path is already free of links.
    EXPECT_EQ(detail::resolve("a/b"), temp.path() / "a" / "b");
    // Neither "a" nor "c" exists, yet ".." cancels "a", and the trailing separator goes too; left
    // in place, it would make the two paths unequal.
    EXPECT_EQ(detail::resolve("a/../c/"), temp.path() / "c");
    EXPECT_EQ(detail::resolve(temp.path() / "no" / "such" / "dir"),
              temp.path() / "no" / "such" / "dir");
}

TEST(Dedupe, KeepsTheFirstSpellingInItsPlace) {
    // "/b" stays second although it appears again at the end, so later repeats are dropped and the
    // order is kept. The order matters because the search prefers earlier candidates.
    const std::vector<fs::path> plain = {"/a", "/b", "/a", "/c", "/b"};
    EXPECT_EQ(detail::dedupe(plain), (std::vector<fs::path>{"/a", "/b", "/c"}));

    // Two spellings of one directory where the platform folds case and separators.
    const fs::path first = "C:\\Tools";
    const fs::path second = "c:/tools";
    // Asks the platform's own comparison key instead of assuming a system, so the test holds
    // whether or not case and separators are folded.
    const bool same = platform::path_compare_key(first) == platform::path_compare_key(second);
    // Where the keys are equal, the surviving entry must be the first spelling, "C:\\Tools", not
    // the second.
    const auto expected =
        same ? std::vector<fs::path>{first} : std::vector<fs::path>{first, second};
    EXPECT_EQ(detail::dedupe({first, second}), expected);
}

TEST(ResourceRoot, OnlyForAProgramFolderNamedBin) {
    const fs::path prefix = fs::path("/opt") / "talo";
    // Starts with ".." so that it leads from the bin folder to its sibling:
    // /opt/talo/bin/../share/talo-canfd-bridge means /opt/talo/share/talo-canfd-bridge.
    const fs::path share = fs::path("..") / "share" / "talo-canfd-bridge";
    struct Case {
        fs::path executable_dir;
        std::optional<fs::path> root;
    };
    // Case is ignored in the match but kept in the result. The ".." stays as well, since paths
    // compare element by element and the helper does not resolve it.
    const Case cases[] = {
        {prefix / "bin", prefix / "bin" / share},
        {prefix / "BIN", prefix / "BIN" / share},
        {prefix / "Bin", prefix / "Bin" / share},
        // an unpacked ZIP (its parent, C:\ say, is anybody's), and names that only look alike
        {prefix / "talo-canfd-bridge-2.1.0-win64", std::nullopt},
        {prefix / "sbin", std::nullopt},
        {prefix / "bin.old", std::nullopt},
        {prefix / "bin" / "tools", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::resource_root(c.executable_dir), c.root) << c.executable_dir;
    }
}

TEST(VenvRoot, IsTheParentOfTheNearestVenvAncestor) {
    struct Case {
        const char* executable_dir;
        std::optional<fs::path> root;
    };
    // The walk goes upward, so in "/p/.venv/q/.Venv/bin" the inner .Venv is met first and gives
    // "/p/.venv/q", not "/p". The starting folder itself may be the match, as in "/p/.venv". The
    // whole name has to be .venv in any case, so "venv" and "x.venv" give nothing.
    const Case cases[] = {
        {"/p/.venv/Scripts", fs::path("/p")},
        {"/p/.VENV/lib/bin", fs::path("/p")},
        {"/p/.venv/q/.Venv/bin", fs::path("/p/.venv/q")},
        {"/p/.venv", fs::path("/p")},
        {"/p/venv/bin", std::nullopt},
        {"/p/x.venv/bin", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::venv_root(c.executable_dir), c.root) << c.executable_dir;
    }
}

}  // namespace
}  // namespace talo
