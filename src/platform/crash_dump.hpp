#pragma once

// A crash that leaves a trace: on Windows a program that dies of an unhandled exception writes a
// minidump first, and the next start can name it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace talo::platform {

// How many dumps the folder keeps: the newest; older ones are removed after each new one.
inline constexpr std::size_t CRASH_DUMPS_KEPT = 5;

// The folder of the programs' crash dumps, shared by both programs: on Windows
// %LOCALAPPDATA%\TALO\talo-canfd-bridge\crashes, elsewhere
// $XDG_STATE_HOME/TALO/talo-canfd-bridge/crashes (~/.local/state by default), where nothing
// writes any. Empty where the system names no such place.
std::filesystem::path crash_dump_folder();

// Windows: from now on an unhandled exception, and std::terminate (a C++ exception that nobody
// caught), writes a minidump (MiniDumpNormal with the threads' information) into
// crash_dump_folder() as talo-canfd-bridge-YYYYMMDD-HHMMSS-{pid}.dmp (local time), keeps the
// CRASH_DUMPS_KEPT newest and ends the program with the exception's code (0xE06D7363, the code
// of a C++ exception, for std::terminate). A dump is written by a thread that waits for it from
// here on, so that a thread whose stack has overflowed can still have one. Elsewhere it does
// nothing. Call it once, early in main; it never throws: where it cannot be set up the program
// runs without it.
void install_crash_handler();

// The dumps in `folder`, oldest first (their names begin with the time); none when the folder
// does not exist.
std::vector<std::filesystem::path> crash_dumps(const std::filesystem::path& folder);

// The newest dump in `folder` that no start has named yet; from then on every dump in it counts
// as named (a marker file beside them keeps their names). Absent when there is none.
std::optional<std::filesystem::path> take_unreported_crash_dump(const std::filesystem::path& folder);

// Removes the dumps in `folder` but the `keep` newest.
void remove_old_crash_dumps(const std::filesystem::path& folder, std::size_t keep = CRASH_DUMPS_KEPT);

}  // namespace talo::platform
