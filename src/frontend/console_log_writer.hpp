#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace talo {

// The line written in place of lines that a full queue dropped.
std::string dropped_lines_note(std::size_t count);

// Writes lines to a console stream on a thread of its own, so that a stream that blocks (a
// console with a selection in it, a pipe nobody reads) never holds the thread that logs.
// Lines are written in the order they were posted. While the stream blocks, up to `capacity`
// lines wait; later ones are dropped and counted, and where they were dropped the writer puts
// one line saying how many (dropped_lines_note).
class ConsoleLogWriter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t DEFAULT_CAPACITY = 4096;
    // How long the end of a program waits for its last lines to be written.
    static constexpr std::chrono::seconds DRAIN_TIME{2};

    using WriteLine = std::function<void(const std::string&)>;

    // Each line with platform::write_line to `stream`.
    explicit ConsoleLogWriter(std::FILE* stream, std::size_t capacity = DEFAULT_CAPACITY);
    // Each line with `write_line`, called on the writer's thread only; it may block.
    explicit ConsoleLogWriter(WriteLine write_line, std::size_t capacity = DEFAULT_CAPACITY);
    // Finishes with a deadline of DRAIN_TIME from now unless finish was called.
    ~ConsoleLogWriter();
    ConsoleLogWriter(const ConsoleLogWriter&) = delete;
    ConsoleLogWriter& operator=(const ConsoleLogWriter&) = delete;

    // Queues one line and returns at once: it takes a short lock, never waits for the stream.
    // After finish, lines are ignored.
    void post(std::string line);

    // True once every line posted so far (and every note of dropped lines) has been written;
    // false when that has not happened by `deadline`.
    bool wait_written(Clock::time_point deadline) const;

    // Ends the writer: waits as wait_written, then lets the thread end and joins it. A thread
    // still inside a write at the deadline is left behind, to end after that write, or with the
    // process; finish then returns false. The caller should then leave with std::_Exit: the C
    // library's exit flushes the same stream and would wait with it. (A WriteLine must stay
    // callable as long as such a thread may return into it.)
    bool finish(Clock::time_point deadline);

    // Lines dropped so far because the queue was full.
    std::size_t dropped() const;

private:
    struct State;
    static void write_lines(const std::shared_ptr<State>& state);

    // Shared with the thread, which may outlive this object when it is left behind.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace talo
