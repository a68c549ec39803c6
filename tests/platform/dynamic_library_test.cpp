/*
 * Loads small test libraries from a folder beside the test program and checks where a library and
 * its dependencies are searched for, what a failed load throws and how symbols are looked up. The
 * last tests cover the error code kept for each thread and the text made from a code. Several
 * tests change state of the whole process, namely the working folder, PATH and the registered DLL
 * directories, so the steps within a test depend on their order.
 */
#include "platform/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process_info.hpp"
#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// Starts from the executable's folder, not the working folder, because tests here change the
// latter.
std::filesystem::path test_libraries() {
    return executable_path().parent_path() / TEST_LIBRARY_DIR;
}

using Answer = int (*)();

// A symbol that is not found gives a null function pointer, so the caller has to check the result
// before calling it.
Answer answer_of(const DynamicLibrary& library) {
    return reinterpret_cast<Answer>(library.symbol("talo_platform_test_answer"));
}

TEST(DynamicLibrary, FindsDependenciesBesideItAndInRegisteredDirectories) {
    const auto path = test_libraries() / TEST_LIBRARY;
    if (testing::kOnWindows) {
        // One dependency lies in deps/, which nobody has registered yet: the system's code says
        // a module was not found, and the text is the system's for it.
        try {
            // This attempt must come before add_dll_directory below; afterwards the dependency
            // could be found and nothing would be thrown.
            DynamicLibrary::load(path);
            ADD_FAILURE() << "loaded without its dependency";
        } catch (const std::system_error& error) {
            EXPECT_EQ(load_failure_of(error.code()), LoadFailure::module_not_found);
            // 126 is the Windows code ERROR_MOD_NOT_FOUND. The whole text must be equal, so a
            // prefix such as the file's path would fail here.
            EXPECT_EQ(std::string(error.what()), system_error_category().message(126));
        }
    }
    const auto registration = add_dll_directory(test_libraries() / "deps");
    EXPECT_EQ(registration != nullptr, testing::kOnWindows);

    const auto library = DynamicLibrary::load(path);
    const Answer answer = answer_of(*library);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library->symbol("talo_platform_test_missing"), nullptr);
    EXPECT_TRUE(library->path().is_absolute());
}

TEST(DynamicLibrary, RelativePathIsTakenFromTheWorkingDirectory) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(test_libraries());
    std::unique_ptr<DynamicLibrary> library;
    // EXPECT_NO_THROW catches an exception from the load, so the next line still restores the
    // working folder. The restore also precedes the ASSERT, which returns from the test when it
    // fails.
    EXPECT_NO_THROW(library = DynamicLibrary::load(TEST_LIBRARY_NEAR));
    std::filesystem::current_path(previous);
    ASSERT_NE(library, nullptr);
    // The working folder is already the old one here, yet the path names the test folder: it was
    // made absolute when the library was loaded.
    EXPECT_EQ(library->path(), test_libraries() / TEST_LIBRARY_NEAR);
    EXPECT_NE(library->symbol("talo_platform_test_near"), nullptr);
}

TEST(DynamicLibrary, MissingFileThrowsTheSystemText) {
    try {
        DynamicLibrary::load(test_libraries() / "no_such_library.dll");
        ADD_FAILURE() << "loaded a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
}

TEST(DynamicLibrary, SystemLibraryLoadsByItsName) {
    // The first name is used on Windows, the second elsewhere.
    const auto library = DynamicLibrary::load_by_name("kernel32.dll", "libc.so.6");
    EXPECT_NE(library->symbol(testing::kOnWindows ? "GetCurrentProcessId" : "getpid"), nullptr);
    EXPECT_THROW(DynamicLibrary::load_by_name("talo_no_such_library.dll", "libtalo_no_such.so"),
                 std::runtime_error);
}

// PCAN-Basic is loaded by its name: from the program's folder or System32, never from the
// working folder or PATH, where anybody may have put a library of that name.
TEST(DynamicLibrary, ByNameNeverFromTheWorkingFolderOrPath) {
    if (!testing::kOnWindows) {
        GTEST_SKIP() << "the dynamic linker's search has no working folder";
    }
    namespace fs = std::filesystem;
    const std::string name = "talo_by_name_probe.dll";
    const fs::path planted = fs::temp_directory_path() / "talo-by-name-probe";
    fs::create_directories(planted);
    fs::copy_file(test_libraries() / TEST_LIBRARY_NEAR, planted / name,
                  fs::copy_options::overwrite_existing);
    const auto previous_cwd = fs::current_path();
    const auto previous_path = environment_variable("PATH");

    fs::current_path(planted);
    EXPECT_THROW(DynamicLibrary::load_by_name(name, "libtalo_no_such.so"), std::runtime_error);
    // The planted folder goes first in PATH, ahead of the previous entries, and is still the
    // working folder, so the second attempt has both places to find the copy in.
    testing::set_environment("PATH",
                             (path_to_utf8(planted) + ";" + previous_path.value_or("")).c_str());
    EXPECT_THROW(DynamicLibrary::load_by_name(name, "libtalo_no_such.so"), std::runtime_error);
    fs::current_path(previous_cwd);
    // A PATH that was unset before is removed again, not left as an empty value.
    testing::set_environment("PATH", previous_path ? previous_path->c_str() : nullptr);

    // Beside the program it is found.
    const fs::path beside = executable_path().parent_path() / name;
    // The same copy now loads, which shows that the two failures above came from where it lay and
    // not from the file itself.
    fs::copy_file(planted / name, beside, fs::copy_options::overwrite_existing);
    {
        // The block ends the library object's life before the file is removed, as Windows does not
        // delete a DLL that is still loaded.
        std::unique_ptr<DynamicLibrary> library;
        EXPECT_NO_THROW(library = DynamicLibrary::load_by_name(name, "libtalo_no_such.so"));
        // A failed load compares an empty path and fails the check without dereferencing null. A
        // library loaded by name keeps the bare name as its path.
        EXPECT_EQ(library == nullptr ? fs::path() : library->path(), fs::path(name));
    }
    std::error_code ignored;
    fs::remove(beside, ignored);
    fs::remove_all(planted, ignored);
}

TEST(LastError, BelongsToTheCallingThread) {
    set_last_error(5);
    const std::uint32_t here = last_error();
    std::uint32_t there = 0;
    std::thread([&] {
        set_last_error(2);
        // The join comes before "there" is read, so the plain variable needs no lock.
        there = last_error();
    }).join();
    EXPECT_EQ(here, 5U);
    EXPECT_EQ(there, 2U);
    set_last_error(0);
}

TEST(ErrorText, SystemTextTrimmedOrNothing) {
    const std::string known = error_text(2);  // no such file
    // An ASSERT, because front() and back() below need a text that is not empty.
    ASSERT_FALSE(known.empty());
    const std::string blanks = " \t\r\n";
    EXPECT_EQ(blanks.find(known.front()), std::string::npos) << known;
    EXPECT_EQ(blanks.find(known.back()), std::string::npos) << known;
    // A code for which the system has no text gives an empty string, not a placeholder.
    EXPECT_EQ(error_text(0x7FFF'FF00U), "");
}

}  // namespace
}  // namespace talo::platform
