#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace talo::sim {

// A copy of the call log in a file, written as the calls happen, so that a run in another
// process can be looked at afterwards. Lines are appended and flushed one by one. A line equal
// to the one before is not written again: a run of repeats is written as one line
// "(repeated {n} more times)" before the next different line, or when the file is closed.
class CallLogFile {
public:
    CallLogFile() = default;
    ~CallLogFile();
    CallLogFile(const CallLogFile&) = delete;
    CallLogFile& operator=(const CallLogFile&) = delete;

    // Writes to `path` from now on (appending to what is there); an empty path closes the file.
    // The same path as now changes nothing.
    void use(const std::string& path);
    void write(std::string_view line);
    void close();
    bool is_open() const { return out_.is_open(); }

private:
    void write_repeats();

    std::string path_;
    std::ofstream out_;
    std::string last_;
    std::size_t repeats_ = 0;
};

}  // namespace talo::sim
