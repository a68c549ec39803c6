/*
 * Collects frame lines in memory and appends them to a file in batches. A batch goes out when its
 * size or its age calls for it, and on closing; the age is checked only when a caller asks through
 * flush_if_due(), for which flush_due() gives the time.
 */
#include "bus_log.hpp"

#include <charconv>
#include <chrono>
#include <iterator>

namespace talo::sim {

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(100);
constexpr std::size_t kMostPending = std::size_t{64} * 1024;

}  // namespace

BusLog::~BusLog() {
    close();
}

void BusLog::use(const std::string& path) {
    if (path == path_) {
        return;
    }
    // Closing comes first because it writes the old file's lines and clears path_, which is set
    // again just after.
    close();
    path_ = path;
    if (!path_.empty()) {
        out_.open(path_, std::ios::app);
        flushed_at_ = Clock::now();
    }
}

void BusLog::write(Clock::time_point at, BusDirection direction, std::uint32_t id,
                   std::size_t length) {
    if (!out_.is_open()) {
        return;
    }
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // Enough for any 64-bit number in decimal, sign included (20 characters at most); to_chars
    // adds no terminating zero.
    char digits[24];
    const auto number = [&](auto value, int base) {
        pending_.append(digits, std::to_chars(digits, std::end(digits), value, base).ptr);
    };
    number(nanoseconds, 10);
    pending_ += direction == BusDirection::tx ? " tx " : " rx ";
    number(id, 16);
    pending_ += ' ';
    number(length, 10);
    pending_ += '\n';
    if (pending_.size() >= kMostPending) {
        flush(Clock::now());
    }
}

void BusLog::flush_if_due(Clock::time_point now) {
    if (!pending_.empty() && now - flushed_at_ >= kFlushEvery) {
        flush(now);
    }
}

std::optional<Clock::time_point> BusLog::flush_due() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    // Counted from the last flush, not from the oldest line: a line written 250 ms after it is due
    // at once.
    return flushed_at_ + kFlushEvery;
}

void BusLog::close() {
    if (out_.is_open()) {
        flush(Clock::now());
        out_.close();
    }
    path_.clear();
    pending_.clear();
}

void BusLog::flush(Clock::time_point now) {
    out_ << pending_;
    out_.flush();
    pending_.clear();
    flushed_at_ = now;
}

}  // namespace talo::sim
