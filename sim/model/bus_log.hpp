#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "servo_module.hpp"

// The frames of every channel's bus in a file, one line as each finishes, for a benchmark in
// another process: "<steady clock ns since its epoch> <tx|rx> <identifier in hex, lower case>
// <length>\n", tx for a frame of the host's leaving the box, rx for one of the module's arriving at
// it. Lines are buffered and written out at least every 100 ms while the box is used, and at close.
namespace talo::sim {

enum class BusDirection { tx, rx };

class BusLog {
public:
    BusLog() = default;
    ~BusLog();
    BusLog(const BusLog&) = delete;
    BusLog& operator=(const BusLog&) = delete;

    // Writes to `path` from now on (appending to what is there); an empty path closes the file.
    // The same path as now changes nothing.
    void use(const std::string& path);
    bool is_open() const { return out_.is_open(); }
    void write(Clock::time_point at, BusDirection direction, std::uint32_t id, std::size_t length);
    // Writes out what waits when the last flush is 100 ms old or more.
    void flush_if_due(Clock::time_point now);
    // When lines wait to be written out: the time of the next flush.
    std::optional<Clock::time_point> flush_due() const;
    void close();

private:
    void flush(Clock::time_point now);

    std::string path_;
    std::ofstream out_;
    std::string pending_;
    Clock::time_point flushed_at_{};
};

}  // namespace talo::sim
