#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace talo {

// Where a vendor driver library was looked for, and the directory to load it from.
struct RuntimeDllLocation {
    // The first searched directory that holds the library; the first searched directory when
    // none does (the loader then reports the library missing).
    std::filesystem::path directory;
    // Every directory considered, absolute, in search order, without duplicates; never empty.
    std::vector<std::filesystem::path> searched;
};

// Finds the directory of a driver library. An explicit directory (not empty) is the only
// candidate. Otherwise the directory named by `env_var` (when set and not empty) comes first,
// taken as the library directory itself, followed by every runtime root with `relative_parts`
// appended. Computes paths only: loads nothing and never fails.
RuntimeDllLocation resolve_runtime_dll_dir(const std::optional<std::filesystem::path>& explicit_dir,
                                           std::span<const std::string_view> relative_parts,
                                           std::string_view dll_name,
                                           std::optional<std::string_view> env_var);

namespace detail {

// A leading "~" (alone or before a separator) becomes the user's home directory; a tilde
// anywhere else, or "~name", is left as it is.
std::filesystem::path expand_home(const std::filesystem::path& path);

// Absolute against the working directory, symbolic links and junctions followed as far as the
// path exists. A path that does not exist (wholly or in part) is still accepted.
std::filesystem::path resolve(const std::filesystem::path& path);

// Drops every path whose comparison key (platform case rules) was met before; the first form
// met keeps its place and spelling.
std::vector<std::filesystem::path> dedupe(const std::vector<std::filesystem::path>& paths);

// The parent of the nearest ancestor of `executable_dir` (itself included) named ".venv" in any
// letter case, if there is one.
std::optional<std::filesystem::path> venv_root(const std::filesystem::path& executable_dir);

// Where an installed program keeps its own files: <executable directory>/../share/
// talo-canfd-bridge, the usual prefix layout (bin/ beside share/), for a program whose folder is
// named "bin" in any letter case; absent for any other folder. Driver libraries shipped with the
// program go below it, e.g. share/talo-canfd-bridge/ZLG_lib/zlgcan_x64/zlgcan.dll. A folder
// unpacked from the Windows ZIP is no such layout: its parent (C:\ for a ZIP unpacked there) is
// anybody's, and a share folder beside it must never supply a driver.
std::optional<std::filesystem::path> resource_root(const std::filesystem::path& executable_dir);

// The bases below which driver libraries are looked for, in order: TALO_CANFD_APP_ROOT, the
// executable's directory, the project above a ".venv" the executable lives in, the resource
// root of an installed program, and last the working directory (the program's own places
// first, so that a library in the folder the program was started from never wins over the one
// shipped with it). Normalised and without duplicates.
std::vector<std::filesystem::path> runtime_roots();

}  // namespace detail

}  // namespace talo
