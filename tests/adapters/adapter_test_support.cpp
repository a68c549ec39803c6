/*
 * Gives adapter tests scoped control over process-wide state: environment variables, the working
 * directory and temporary directories. Each class changes the state in its constructor and undoes
 * it in its destructor, so nested objects must end in reverse order of creation.
 */
#include "adapters/adapter_test_support.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/process_info.hpp"

namespace talo::testing {

namespace fs = std::filesystem;

namespace {

// putenv keeps the text it is given as part of the environment, so the texts live on here.
void put_environment(const std::string& name, const std::string& value) {
    static std::mutex mutex;
    // A deque leaves its existing elements in place when it grows, so the pointers handed to
    // putenv stay valid. Entries are never removed, because the environment may still refer to
    // them.
    static std::deque<std::string> texts;
    const std::lock_guard lock(mutex);
    texts.push_back(name + "=" + value);
    putenv(texts.back().data());
}

}  // namespace

// The old value is read in the initializer list, before the body overwrites the variable.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(platform::environment_variable(name_.c_str())) {
    put_environment(name_, value.value_or(""));
}

ScopedEnvironment::~ScopedEnvironment() {
    // A variable that was absent before is written back as empty text.
    put_environment(name_, old_.value_or(""));
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& directory)
    : old_(fs::current_path()) {
    fs::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code error;
    // The error_code overload keeps a failed return from throwing out of the destructor.
    fs::current_path(old_, error);
}

TempDir::TempDir() {
    // The counter separates directories made in one process even when two clock readings are
    // equal.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("talo-adapters-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // The directory must exist before canonical() below, which fails on a missing path.
    fs::create_directories(path_);
    // The search reports directories with links followed; so do the tests.
    path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
}

fs::path TempDir::make_dir(const fs::path& relative) const {
    // Pass a relative path only: joining an absolute one would replace path_ and lead outside the
    // temporary directory.
    fs::path directory = fs::path(path_ / relative).make_preferred();
    fs::create_directories(directory);
    return directory;
}

fs::path TempDir::make_file(const fs::path& relative) const {
    fs::path file = fs::path(path_ / relative).make_preferred();
    fs::create_directories(file.parent_path());
    // Opening the stream for writing creates the file, or empties one that is already there.
    const std::ofstream created(file);
    return file;
}

bool try_directory_symlink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    // is_symlink looks at the link itself, so creation counts only if a real link resulted.
    return !error && fs::is_symlink(link, error);
}

}  // namespace talo::testing
