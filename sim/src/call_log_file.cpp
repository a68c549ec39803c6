/*
 * Holds equal lines back as a count that write_repeats() turns into text. Both write() and close()
 * call it before they go on, so the count lands right behind its line.
 */
#include "call_log_file.hpp"

namespace talo::sim {

CallLogFile::~CallLogFile() {
    close();
}

void CallLogFile::use(const std::string& path) {
    if (path == path_) {
        return;
    }
    close();
    if (path.empty()) {
        return;
    }
    path_ = path;
    out_.open(path_, std::ios::out | std::ios::app);
}

void CallLogFile::write(std::string_view line) {
    if (!out_.is_open()) {
        return;
    }
    if (line == last_) {
        ++repeats_;
        return;
    }
    write_repeats();
    last_ = line;
    out_ << line << '\n' << std::flush;
}

void CallLogFile::close() {
    write_repeats();
    out_.close();
    path_.clear();
    // Forgetting the last line keeps a new file from counting its first line as a repeat.
    last_.clear();
}

void CallLogFile::write_repeats() {
    if (repeats_ > 0 && out_.is_open()) {
        out_ << "(repeated " << repeats_ << " more times)\n" << std::flush;
    }
    repeats_ = 0;
}

}  // namespace talo::sim
