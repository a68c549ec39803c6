#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talo::testing {

// Sets an environment variable for the life of the object and puts the old value back. An
// absent value clears the variable to the empty text, which every reader here takes as unset.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes `directory` the working directory for the life of the object.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path old_;
};

// A fresh empty directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Creates `relative` (and its parents) below the directory and returns its path, written
    // with the platform's preferred separators.
    std::filesystem::path make_dir(const std::filesystem::path& relative) const;
    // Creates an empty file `relative` below the directory and returns its path.
    std::filesystem::path make_file(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

// Creates a directory symlink; false where the platform or its rights do not allow one.
bool try_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace talo::testing
