/*
 * Builds an ordered list of directories that may hold a driver library and picks the first that
 * does. An explicit directory is the sole candidate; otherwise the directory from an environment
 * variable comes first, then the relative parts joined to each runtime root. Paths are made
 * absolute and normal before duplicates are dropped, so that different spellings of one directory
 * can meet. Nothing is loaded here, and a library found nowhere is not reported as an error.
 */
#include "adapters/dll_paths.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_set>

#include "platform/process_info.hpp"
#include "common/ascii_text.hpp"

namespace talo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppRootVariable = "TALO_CANFD_APP_ROOT";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// This form of std::equal also compares the lengths, so "bin" does not match "bin2".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The directory an environment variable names, home-expanded; absent when unset or empty.
std::optional<fs::path> directory_from_environment(const char* name) {
    const auto value = platform::environment_variable(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return detail::expand_home(platform::path_from_utf8(*value));
}

fs::path joined(fs::path root, std::span<const std::string_view> parts) {
    for (const auto part : parts) {
        root /= fs::path(part);
    }
    return root;
}

// With the error_code overload a directory that cannot be examined counts as not holding the
// entry, instead of throwing and ending the search.
bool contains_entry(const fs::path& directory, std::string_view name) {
    std::error_code error;
    return fs::exists(directory / fs::path(name), error);
}

}  // namespace

namespace detail {

// Expands "~" only when it stands alone or before a separator: "~/lib" becomes "lib" below the
// home directory, while "~bob/lib" comes back unchanged, as does every path when no home directory
// is known.
fs::path expand_home(const fs::path& path) {
    const std::string text = platform::path_to_utf8(path);
    if (text.empty() || text[0] != '~' || (text.size() > 1 && !is_separator(text[1]))) {
        return path;
    }
    const auto home = platform::home_directory();
    if (!home) {
        return path;
    }
    // Skips all separators after the tilde. A rest such as "/lib" would count as rooted, and
    // operator/ would then drop the home directory.
    std::size_t rest = 1;
    while (rest < text.size() && is_separator(text[rest])) {
        ++rest;
    }
    return rest == text.size() ? *home : *home / platform::path_from_utf8(text.substr(rest));
}

fs::path resolve(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // Follows symbolic links in the part that exists and accepts a missing tail, so a candidate
    // directory need not exist. If this fails, the path is normalised by its text alone.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) {
        resolved = absolute.lexically_normal();
    }
    // "dir/" and "dir" are the same directory; keep the form without the trailing separator.
    if (!resolved.has_filename() && resolved.has_relative_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

std::vector<fs::path> dedupe(const std::vector<fs::path>& paths) {
    std::vector<fs::path> unique;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        // insert reports true only for the first sighting, so the earliest of several equal paths
        // keeps its place; the order is the search priority.
        if (seen.insert(platform::path_compare_key(path)).second) {
            unique.push_back(path);
        }
    }
    return unique;
}

std::optional<fs::path> venv_root(const fs::path& executable_dir) {
    // Climbs from the executable's directory: "/work/.venv/bin" gives "/work". A relative path
    // ends the loop when it becomes empty, while a root is its own parent and needs the check
    // below to stop.
    for (fs::path current = executable_dir; !current.empty(); current = current.parent_path()) {
        if (equals_ignoring_ascii_case(platform::path_to_utf8(current.filename()), ".venv")) {
            return current.parent_path();
        }
        if (current == current.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> resource_root(const fs::path& executable_dir) {
    if (!equals_ignoring_ascii_case(platform::path_to_utf8(executable_dir.filename()), "bin")) {
        return std::nullopt;
    }
    // The ".." stays in the result until runtime_roots resolves it: "/opt/app/bin" then leads to
    // "/opt/app/share/talo-canfd-bridge".
    return executable_dir / ".." / "share" / "talo-canfd-bridge";
}

std::vector<fs::path> runtime_roots() {
    std::vector<fs::path> roots;
    if (auto app_root = directory_from_environment(kAppRootVariable)) {
        roots.push_back(std::move(*app_root));
    }
    // The program's own places before the working directory: a driver library that happens to
    // lie in whatever folder the program was started from never wins over the one shipped
    // beside the program.
    if (const fs::path executable = platform::executable_path(); !executable.empty()) {
        const fs::path executable_dir = executable.parent_path();
        roots.push_back(executable_dir);
        if (auto project = venv_root(executable_dir)) {
            roots.push_back(std::move(*project));
        }
        if (auto resources = resource_root(executable_dir)) {
            roots.push_back(std::move(*resources));
        }
    }
    std::error_code error;
    if (fs::path working = fs::current_path(error); !error) {
        roots.push_back(std::move(working));
    }
    for (auto& root : roots) {
        root = resolve(root);
    }
    return dedupe(roots);
}

}  // namespace detail

RuntimeDllLocation resolve_runtime_dll_dir(const std::optional<fs::path>& explicit_dir,
                                           std::span<const std::string_view> relative_parts,
                                           std::string_view dll_name,
                                           std::optional<std::string_view> env_var) {
    std::vector<fs::path> candidates;
    // An empty explicit path counts as not given. A non-empty one shuts out all other places, even
    // when the library is not in it.
    if (explicit_dir && !explicit_dir->empty()) {
        candidates.push_back(detail::resolve(detail::expand_home(*explicit_dir)));
    } else {
        if (env_var) {
            // A string_view need not end in a NUL, so the name is copied into a string that lives
            // until the call returns.
            if (auto from_env = directory_from_environment(std::string(*env_var).c_str())) {
                candidates.push_back(detail::resolve(*from_env));
            }
        }
        for (const auto& root : detail::runtime_roots()) {
            candidates.push_back(detail::resolve(joined(root, relative_parts)));
        }
        candidates = detail::dedupe(candidates);
    }
    if (candidates.empty()) {
        // Neither a working directory nor an executable path: search below "." at least.
        candidates.push_back(detail::resolve(joined(".", relative_parts)));
    }
    for (const auto& candidate : candidates) {
        if (contains_entry(candidate, dll_name)) {
            return {candidate, candidates};
        }
    }
    // No candidate holds the library. The result has the same form as a hit, so a caller cannot
    // tell from it alone that the file is missing; the full list shows where the search went.
    return {candidates.front(), candidates};
}

}  // namespace talo
