#include "frontend/console_log_writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/console_output.hpp"

namespace talo {

namespace {

// A queued line, with the count of lines dropped just before it.
struct Entry {
    std::size_t dropped_before = 0;
    std::optional<std::string> line;
};

}  // namespace

struct ConsoleLogWriter::State {
    State(WriteLine write, std::size_t line_capacity)
        : write_line(std::move(write)), capacity(line_capacity) {}

    // Nothing waits to be written and no write is under way. Holds the lock.
    bool all_written() const { return entries.empty() && dropped_at_end == 0 && !writing; }

    const WriteLine write_line;
    const std::size_t capacity;

    mutable std::mutex mutex;
    std::condition_variable work;             // a line posted, or the end
    mutable std::condition_variable written;  // a write done
    std::deque<Entry> entries;
    std::size_t dropped_at_end = 0;  // dropped after the last queued entry
    std::size_t dropped_total = 0;
    bool writing = false;
    bool ending = false;  // finish was called: no more lines, the thread ends when idle
    bool left = false;    // finish gave up on the thread: it ends after its write
};

std::string dropped_lines_note(std::size_t count) {
    return "控制台输出受阻，已丢弃 " + std::to_string(count) + " 行日志";
}

ConsoleLogWriter::ConsoleLogWriter(std::FILE* stream, std::size_t capacity)
    : ConsoleLogWriter([stream](const std::string& line) { platform::write_line(stream, line); },
                       capacity) {}

ConsoleLogWriter::ConsoleLogWriter(WriteLine write_line, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(write_line), capacity == 0 ? 1 : capacity)),
      thread_([state = state_] { write_lines(state); }) {}

ConsoleLogWriter::~ConsoleLogWriter() {
    if (thread_.joinable()) {
        finish(Clock::now() + DRAIN_TIME);
    }
}

void ConsoleLogWriter::post(std::string line) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->ending) {
            return;
        }
        if (state_->entries.size() >= state_->capacity) {
            ++state_->dropped_at_end;
            ++state_->dropped_total;
            return;
        }
        state_->entries.push_back(Entry{std::exchange(state_->dropped_at_end, 0), std::move(line)});
    }
    state_->work.notify_one();
}

bool ConsoleLogWriter::wait_written(Clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->written.wait_until(lock, deadline, [this] { return state_->all_written(); });
}

bool ConsoleLogWriter::finish(Clock::time_point deadline) {
    if (!thread_.joinable()) {
        return wait_written(deadline);
    }
    const bool all = wait_written(deadline);
    {
        const std::lock_guard lock(state_->mutex);
        state_->ending = true;
        state_->left = !all;
    }
    state_->work.notify_one();
    if (all) {
        thread_.join();
    } else {
        // Joining could wait for ever on a stream that stays blocked; the thread holds the state.
        thread_.detach();
    }
    return all;
}

std::size_t ConsoleLogWriter::dropped() const {
    const std::lock_guard lock(state_->mutex);
    return state_->dropped_total;
}

void ConsoleLogWriter::write_lines(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work.wait(lock, [&] {
            return state->ending || !state->entries.empty() || state->dropped_at_end > 0;
        });
        if (state->left || state->all_written()) {
            return;  // ending
        }
        Entry entry;
        if (state->entries.empty()) {
            entry.dropped_before = std::exchange(state->dropped_at_end, 0);
        } else {
            entry = std::move(state->entries.front());
            state->entries.pop_front();
        }
        state->writing = true;
        lock.unlock();

        if (entry.dropped_before > 0) {
            state->write_line(dropped_lines_note(entry.dropped_before));
        }
        if (entry.line) {
            state->write_line(*entry.line);
        }

        lock.lock();
        state->writing = false;
        state->written.notify_all();
    }
}

}  // namespace talo
