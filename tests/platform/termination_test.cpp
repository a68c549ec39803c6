/*
 * Drives signal hooks, console handlers and thread names against real process state and checks
 * what is left behind. The signal handlers are plain functions that bump global counters, so a
 * test installs one, raises a signal and reads which counter moved. Dispositions and counters are
 * shared by the whole process, so the fixture zeroes the counts before a test and restores the
 * default dispositions after it. Work done off the main thread is joined before its results are
 * read.
 */
#include "platform/termination.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "platform_test_support.hpp"

namespace talo::platform {
namespace {

// Globals because a signal handler is a bare function pointer and can't carry captured state.
std::atomic<int> g_first_calls{0};
std::atomic<int> g_second_calls{0};
std::atomic<int> g_previous_calls{0};

void count_first() {
    g_first_calls += 1;
}
void count_second() {
    g_second_calls += 1;
}
void count_previous(int /*signal*/) {
    g_previous_calls += 1;
}

void reset_counts() {
    g_first_calls = 0;
    g_second_calls = 0;
    g_previous_calls = 0;
}

struct SignalCase {
    StopSignal signal;
    int number;
};
const SignalCase kSignals[] = {{StopSignal::terminate, SIGTERM}, {StopSignal::interrupt, SIGINT}};

class SignalHookTest : public ::testing::Test {
protected:
    void SetUp() override { reset_counts(); }
    // Runs after the test's local hooks are destroyed, also when an ASSERT returns early, so no
    // counting handler reaches the next test.
    void TearDown() override {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
};

TEST_F(SignalHookTest, HookReceivesRaisedSignalsThenGivesThePreviousHandlerBack) {
    for (const auto& c : kSignals) {
        // SetUp runs once per test, not per loop pass, so SIGINT would otherwise start with
        // SIGTERM's counts.
        reset_counts();
        std::signal(c.number, count_previous);
        {
            // The enclosing block sets the hook's lifetime: raises inside it reach count_first,
            // and the raise after it must reach count_previous again.
            const auto hook = SignalHook::install(c.signal, count_first);
            ASSERT_NE(hook, nullptr) << c.number;
            std::raise(c.number);
            std::raise(c.number);  // the hook stays in place after the first delivery
            EXPECT_EQ(g_first_calls, 2) << c.number;
            EXPECT_EQ(g_previous_calls, 0) << c.number;
        }
        std::raise(c.number);
        EXPECT_EQ(g_previous_calls, 1) << c.number;
        EXPECT_EQ(g_first_calls, 2) << c.number;
    }
}

TEST_F(SignalHookTest, NestedHooksUnwindInOrder) {
    std::signal(SIGTERM, count_previous);
    auto outer = SignalHook::install(StopSignal::terminate, count_first);
    // Installed while the first hook is active, so this one must hand back to count_first. The
    // resets below therefore go inner first, then outer.
    auto inner = SignalHook::install(StopSignal::terminate, count_second);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    std::raise(SIGTERM);
    EXPECT_EQ(g_second_calls, 1);
    EXPECT_EQ(g_first_calls, 0);

    inner.reset();
    std::raise(SIGTERM);
    EXPECT_EQ(g_first_calls, 1);
    EXPECT_EQ(g_second_calls, 1);

    outer.reset();
    std::raise(SIGTERM);
    EXPECT_EQ(g_previous_calls, 1);
}

TEST_F(SignalHookTest, OtherThreadsCannotInstallAndLeaveTheDispositionAlone) {
    std::signal(SIGTERM, count_previous);
    std::unique_ptr<SignalHook> hook;
    // Starts as true so that the later false can only have come from the thread.
    bool main_thread_seen = true;
    std::thread([&] {
        main_thread_seen = on_main_thread();
        hook = SignalHook::install(StopSignal::terminate, count_first);
    }).join();
    EXPECT_FALSE(main_thread_seen);
    EXPECT_EQ(hook, nullptr);
    EXPECT_TRUE(on_main_thread());

    // The refused install must not have replaced count_previous.
    std::raise(SIGTERM);
    EXPECT_EQ(g_previous_calls, 1);
    EXPECT_EQ(g_first_calls, 0);
}

bool accept_event(std::uint32_t /*event*/) {
    return true;
}
bool decline_event(std::uint32_t /*event*/) {
    return false;
}

TEST(ConsoleHandler, OneRegistrationAtATime) {
    // Registration is expected to succeed on Windows alone; elsewhere each add returns false and
    // the removals have nothing to undo.
    EXPECT_EQ(add_console_handler(accept_event), testing::kOnWindows);
    EXPECT_FALSE(add_console_handler(decline_event));
    remove_console_handler(decline_event);  // not the registered one: changes nothing
    EXPECT_FALSE(add_console_handler(decline_event));
    remove_console_handler(accept_event);
    EXPECT_EQ(add_console_handler(decline_event), testing::kOnWindows);
    // Clears the process-wide registration so it doesn't outlive the test.
    remove_console_handler(decline_event);
}

TEST(ThreadName, SystemKeepsWhatItCanOfTheName) {
    struct Case {
        std::string name;
        std::string kept_on_linux;  // at most 15 bytes, whole characters
    };
    // The second name is 4 + 4 * 3 = 16 bytes. Cutting at 15 would split its last character, so 13
    // bytes remain.
    const Case cases[] = {
        {"talo-canfd-bridge", "talo-canfd-brid"},
        {"talo桥接线程", "talo桥接线"},
        {"worker", "worker"},
    };
    for (const auto& c : cases) {
        std::string kept;
        // A fresh thread takes the name, so the one running the tests keeps its own.
        std::thread([&] {
            set_current_thread_name(c.name.c_str());
            kept = testing::current_thread_name();
        }).join();
        if (testing::kOnWindows && kept.empty()) {
            continue;  // a system without thread descriptions
        }
        EXPECT_EQ(kept, testing::kOnWindows ? c.name : c.kept_on_linux) << c.name;
    }
}

}  // namespace
}  // namespace talo::platform
