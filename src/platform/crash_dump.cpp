/*
 * Keeps the books on a folder of crash dumps: lists them, picks the newest not yet named and
 * prunes the oldest. Both the picking and the pruning rely on crash_dumps returning names in
 * ascending order. What has been named is remembered between runs in a text file in the same
 * folder.
 */
#include "platform/crash_dump.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process_info.hpp"

namespace talo::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDumpPrefix = "talo-canfd-bridge-";
constexpr std::string_view kDumpSuffix = ".dmp";
// The names of the dumps a start has named, one a line.
constexpr std::string_view kReportedFile = "reported.txt";

std::string name_of(const fs::path& file) {
    return path_to_utf8(file.filename());
}

bool is_dump_name(const std::string& name) {
    // The strict comparison demands at least one character between prefix and suffix.
    return name.size() > kDumpPrefix.size() + kDumpSuffix.size() && name.starts_with(kDumpPrefix) &&
           name.ends_with(kDumpSuffix);
}

std::set<std::string> reported_names(const fs::path& folder) {
    std::set<std::string> names;
    // A missing file yields an empty set, so every dump then counts as unreported.
    std::ifstream in(folder / kReportedFile);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        names.insert(line);
    }
    return names;
}

}  // namespace

std::vector<fs::path> crash_dumps(const fs::path& folder) {
    std::vector<fs::path> dumps;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return dumps;
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && is_dump_name(name_of(entry.path()))) {
            dumps.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; the fixed-width time in the names makes name
    // order time order.
    std::sort(dumps.begin(), dumps.end(), [](const fs::path& a, const fs::path& b) {
        return name_of(a) < name_of(b);
    });
    return dumps;
}

std::optional<fs::path> take_unreported_crash_dump(const fs::path& folder) {
    const auto dumps = crash_dumps(folder);
    const auto reported = reported_names(folder);
    // Searching from the back finds the newest: with A named and B, C new, C is returned and B is
    // marked along with it.
    const auto unreported = std::find_if(dumps.rbegin(), dumps.rend(), [&](const fs::path& dump) {
        return !reported.contains(name_of(dump));
    });
    if (unreported == dumps.rend()) {
        return std::nullopt;
    }
    // Every dump there now counts as named; names of removed dumps drop out of the file.
    std::ofstream out(folder / kReportedFile, std::ios::trunc);
    for (const auto& dump : dumps) {
        out << name_of(dump) << '\n';
    }
    return *unreported;
}

void remove_old_crash_dumps(const fs::path& folder, std::size_t keep) {
    const auto dumps = crash_dumps(folder);
    // Adding keep, not subtracting it from the size, avoids unsigned wrap-around: 7 dumps with
    // keep 5 lose indices 0 and 1, 3 dumps lose none.
    for (std::size_t i = 0; i + keep < dumps.size(); ++i) {
        std::error_code error;
        fs::remove(dumps[i], error);
    }
}

}  // namespace talo::platform
