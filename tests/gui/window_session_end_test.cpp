// The window's answer to the end of a Windows session, driven through its handler directly: the
// native messages cannot be sent on Linux, and the native filter only hands them on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_window.hpp"
#include "gui/window_session_end.hpp"
#include "settings_home.hpp"

namespace talo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs in place of run_udp_bridge: waits for the stop, then takes `teardown` for its teardown
// (or, with `ignore_stop`, waits until the test lets it go).
class FakeRuns {
public:
    ~FakeRuns() {
        release = true;
        while (active > 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::chrono::milliseconds teardown{200};
    std::atomic<bool> ignore_stop{false};
    std::atomic<bool> release{false};
    std::atomic<int> active{0};
    std::atomic<int> started{0};

    WindowHooks hooks() {
        WindowHooks hooks;
        hooks.make_worker = [this](const UdpBridgeConfig& config,
                                   std::shared_ptr<MessageQueue> messages) {
            ++active;
            ++started;
            return std::make_unique<BridgeWorker>(
                config, std::move(messages), [this](const UdpBridgeConfig& c) { return run(c); });
        };
        hooks.show_error = [](const QString&, const QString& text) {
            ADD_FAILURE() << text.toStdString();
        };
        return hooks;
    }

private:
    int run(const UdpBridgeConfig& config) {
        config.log_handler("握手应答成功: 切换到 CANFD module_id=1");
        while (!release && (ignore_stop || !config.stop_event->is_set())) {
            std::this_thread::sleep_for(1ms);
        }
        if (!release) {
            std::this_thread::sleep_for(teardown);
            config.log_handler("握手应答成功: 切换到 USB module_id=1");
        }
        --active;
        return 0;
    }
};

// Records the block list of the system.
struct BlockList {
    std::mutex mutex;
    std::vector<std::string> calls;

    WindowSessionEnd::BlockHooks hooks() {
        return {[this](const std::string& reason) {
                    const std::lock_guard lock(mutex);
                    calls.push_back("block " + reason);
                    return true;
                },
                [this] {
                    const std::lock_guard lock(mutex);
                    calls.push_back("unblock");
                }};
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class WindowSessionEndTest : public ::testing::Test {
protected:
    FakeRuns runs_;
    BlockList blocks_;
    std::unique_ptr<CanfdBridgeGui> window_ = std::make_unique<CanfdBridgeGui>(runs_.hooks());

    QString log() const { return window_->findChild<QPlainTextEdit*>("log")->toPlainText(); }
    void click(const char* name) {
        QTest::mouseClick(window_->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    // Starts a run and lets the window show its first line.
    void start_run() {
        window_->show();
        click("start");
        ASSERT_EQ(runs_.started, 1);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("切换到 CANFD"), 5000);
    }
};

const std::string kBlock = "block 正在将模块切回 USB 调试通道";

TEST_F(WindowSessionEndTest, QueryStopsTheRunAndTheEndWaitsForStoppedThenEndsTheWindow) {
    start_run();
    WindowSessionEnd session_end(*window_, 5s, blocks_.hooks());

    EXPECT_TRUE(session_end.query_end_session());
    EXPECT_TRUE(session_end.blocking());
    EXPECT_EQ(blocks_.taken(), std::vector<std::string>{kBlock});
    EXPECT_TRUE(log().contains("Windows 会话即将结束"));
    EXPECT_TRUE(log().contains("已发送停止请求"));
    EXPECT_FALSE(window_->has_ended());  // the session may still go on

    const auto start = Clock::now();
    session_end.end_session(true);
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, 4s);  // returned with "stopped", well before the limit
    EXPECT_EQ(runs_.active, 0);
    EXPECT_FALSE(session_end.blocking());
    EXPECT_EQ(blocks_.taken(), std::vector<std::string>{"unblock"});
    EXPECT_TRUE(window_->has_ended());
    // What the run reported last is in the log before the session may end.
    EXPECT_TRUE(log().contains("切换到 USB"));
    EXPECT_TRUE(log().contains("桥接已停止。"));
    EXPECT_EQ(runs_.started, 1);
}

TEST_F(WindowSessionEndTest, EndWithoutAQueryStopsAndWaitsAsWell) {
    start_run();
    WindowSessionEnd session_end(*window_, 5s, blocks_.hooks());
    session_end.end_session(true);
    EXPECT_EQ(runs_.active, 0);
    EXPECT_EQ(blocks_.taken(), (std::vector<std::string>{kBlock, "unblock"}));
    EXPECT_TRUE(window_->has_ended());
    EXPECT_TRUE(log().contains("桥接已停止。"));
}

TEST_F(WindowSessionEndTest, TeardownThatOutlastsTheLimitIsNotWaitedFor) {
    runs_.ignore_stop = true;
    start_run();
    WindowSessionEnd session_end(*window_, 300ms, blocks_.hooks());
    session_end.query_end_session();
    const auto start = Clock::now();
    session_end.end_session(true);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(blocks_.taken(), (std::vector<std::string>{kBlock, "unblock"}));
    EXPECT_TRUE(window_->has_ended());
    EXPECT_EQ(runs_.active, 1);  // still running: the system ends the program now
    runs_.release = true;
    EXPECT_TRUE(window_->end_session(5s));
}

TEST_F(WindowSessionEndTest, SessionThatGoesOnKeepsTheWindowAndStartsNothing) {
    start_run();
    WindowSessionEnd session_end(*window_, 5s, blocks_.hooks());
    session_end.query_end_session();
    session_end.end_session(false);
    EXPECT_EQ(blocks_.taken(), (std::vector<std::string>{kBlock, "unblock"}));
    EXPECT_FALSE(window_->has_ended());
    // The stop that the query asked for goes on as the stop button's would.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("桥接已停止。"), 5000);
    EXPECT_FALSE(window_->has_ended());
    QTest::qWait(400);  // longer than a restart's delay
    EXPECT_EQ(runs_.started, 1);
}

TEST_F(WindowSessionEndTest, IdleWindowShowsNoReasonAndEndsOnlyWhenTheSessionEnds) {
    window_->show();
    WindowSessionEnd session_end(*window_, 5s, blocks_.hooks());
    EXPECT_TRUE(session_end.query_end_session());
    EXPECT_FALSE(session_end.blocking());
    EXPECT_FALSE(window_->has_ended());
    const auto start = Clock::now();
    session_end.end_session(true);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(blocks_.taken().empty());
    EXPECT_TRUE(window_->has_ended());
}

// When the event loop ends with a run active (Qt quits at the end of a session), the window
// program stops the run and joins its worker before main returns (window_main_qt.cpp).
TEST_F(WindowSessionEndTest, EndOfTheEventLoopStopsAndJoinsTheWorker) {
    start_run();
    const auto start = Clock::now();
    EXPECT_TRUE(window_->end_session(SESSION_END_WAIT));
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_EQ(runs_.active, 0);
    EXPECT_TRUE(window_->has_ended());
    window_.reset();  // nothing left to detach
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
