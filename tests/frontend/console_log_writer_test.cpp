#include "frontend/console_log_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace talo {
namespace {

using namespace std::chrono_literals;

ConsoleLogWriter::Clock::time_point in(std::chrono::milliseconds time) {
    return ConsoleLogWriter::Clock::now() + time;
}

// A pipe whose write end is a stdio stream, as standard output is when nobody reads it.
class Pipe {
public:
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        read_end_ = ends[0];
        stream_ = ::fdopen(ends[1], "w");
    }
    ~Pipe() {
        std::fclose(stream_);
        ::close(read_end_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    std::FILE* stream() const { return stream_; }

    // Fills the pipe so that the next write waits for a reader; returns the bytes it took.
    std::size_t fill() {
        const int descriptor = ::fileno(stream_);
        const int flags = ::fcntl(descriptor, F_GETFL);
        ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
        std::size_t filled = 0;
        for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
            const std::string filler(chunk, 'x');
            while (::write(descriptor, filler.data(), chunk) > 0) {
                filled += chunk;
            }
        }
        ::fcntl(descriptor, F_SETFL, flags);
        return filled;
    }

    // Waits until another thread holds the stream, as a write under way does; 30 s at most.
    bool wait_until_held() const {
        const auto deadline = in(30s);
        while (ConsoleLogWriter::Clock::now() < deadline) {
            if (::ftrylockfile(stream_) != 0) {
                return true;
            }
            ::funlockfile(stream_);
            std::this_thread::yield();
        }
        return false;
    }

    // Reads in small pieces until the text read ends with `end`, for 30 s at most.
    std::string read_until(std::string_view end) const {
        std::string text;
        const auto deadline = in(30s);
        char piece[16];
        while (!text.ends_with(end) && ConsoleLogWriter::Clock::now() < deadline) {
            pollfd ready{read_end_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const auto count = ::read(read_end_, piece, sizeof piece);
            if (count <= 0) {
                break;
            }
            text.append(piece, static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    int read_end_ = -1;
    std::FILE* stream_ = nullptr;
};

TEST(ConsoleLogWriter, FinishWritesEveryQueuedLineInOrder) {
    Pipe pipe;
    ConsoleLogWriter writer(pipe.stream());
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        writer.post("第 " + std::to_string(i) + " 行");
        expected += "第 " + std::to_string(i) + " 行\n";
    }
    ASSERT_TRUE(writer.finish(in(30s)));
    writer.post("结束后的行不再写出");

    EXPECT_EQ(pipe.read_until("第 1999 行\n"), expected);
    EXPECT_EQ(writer.dropped(), 0U);
}

TEST(ConsoleLogWriter, BlockedStreamDropsLinesAndSaysHowManyOnceItMovesAgain) {
    Pipe pipe;
    const std::size_t filled = pipe.fill();
    ConsoleLogWriter writer(pipe.stream(), 8);
    writer.post("0");
    EXPECT_TRUE(pipe.wait_until_held());  // the writer is in the write that the pipe holds up
    // Nobody reads: every post returns all the same (else this test would hang here).
    for (int i = 1; i < 100; ++i) {
        writer.post(std::to_string(i));
    }
    EXPECT_FALSE(writer.wait_written(in(0ms)));
    EXPECT_EQ(writer.dropped(), 91U);  // 1 to 8 wait in the queue

    // A reader drains the pipe: the lines kept, in order, then the note, then the writer goes on.
    std::string expected;
    for (int i = 0; i <= 8; ++i) {
        expected += std::to_string(i) + "\n";
    }
    expected += "控制台输出受阻，已丢弃 91 行日志\n";
    const std::string output = pipe.read_until("行日志\n");
    EXPECT_EQ(output.find_first_not_of('x'), filled);
    EXPECT_EQ(output.substr(std::min(filled, output.size())), expected);
    writer.post("恢复输出");
    EXPECT_EQ(pipe.read_until("恢复输出\n"), "恢复输出\n");
    EXPECT_TRUE(writer.finish(in(30s)));
}

// A console that takes each line only when the test lets it.
class HeldConsole {
public:
    void write(const std::string& line) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return let_go_ > 0; });
        --let_go_;
        lines_.push_back(line);
    }

    // Waits until the writer is inside its `count`th write.
    bool wait_for_write(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_ >= count; });
    }

    void let_go(int count) {
        {
            const std::lock_guard lock(mutex_);
            let_go_ += count;
        }
        changed_.notify_all();
    }

    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int let_go_ = 0;
    std::vector<std::string> lines_;
};

TEST(ConsoleLogWriter, EachNoteStandsWhereItsLinesWereDropped) {
    // Shared with the writer: a thread left in a write on a failure keeps it.
    const auto console = std::make_shared<HeldConsole>();
    ConsoleLogWriter writer([console](const std::string& line) { console->write(line); }, 2);
    writer.post("0");
    EXPECT_TRUE(console->wait_for_write(1));
    for (const char* line : {"1", "2", "3", "4", "5"}) {
        writer.post(line);  // 1 and 2 wait, 3 to 5 are dropped
    }
    console->let_go(1);
    EXPECT_TRUE(console->wait_for_write(2));  // "0" written, "1" in the write
    writer.post("6");                         // after the three dropped
    writer.post("7");                         // dropped
    console->let_go(100);
    EXPECT_TRUE(writer.wait_written(in(30s)));
    writer.post("8");
    EXPECT_TRUE(writer.finish(in(30s)));

    const std::vector<std::string> expected{
        "0", "1", "2", "控制台输出受阻，已丢弃 3 行日志", "6", "控制台输出受阻，已丢弃 1 行日志",
        "8"};
    EXPECT_EQ(console->lines(), expected);
    EXPECT_EQ(writer.dropped(), 4U);
}

TEST(ConsoleLogWriterDeathTest, FinishLeavesAWriterStuckInAWriteBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);  // a finish that waits for ever ends the child by a signal
            Pipe pipe;
            pipe.fill();
            ConsoleLogWriter writer(pipe.stream());
            writer.post("写不出去的一行");
            const bool written = writer.finish(in(100ms));
            // As the console program leaves: no flush of the blocked stream by the C library.
            std::_Exit(written ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talo
