/*
 * Runs the whole bridge, from adapter creation through pairing and pumping to teardown, against an
 * in-memory module, and judges it by exit code or exception, log lines and the commands the module
 * received. Command 1 switches the module to CAN FD and 0 back to USB, so {1, 0} means one pairing
 * and one release. The log handler doubles as a trigger: a test waits for a certain line and, from
 * inside the handler, requests a stop, raises a signal or makes the adapter fail. That puts the
 * event at a known point of the run without sleeps or a second thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>

#include "bridge/bridge_run.hpp"
#include "platform/udp_socket.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using testing::MemoryModule;

// Stops before the port number, which the system picks because the fixture binds to port 0.
constexpr const char* kStartLinePrefix = "UDP 桥接已启动: udp=('127.0.0.1', ";

// A run against the in-memory module, on the test's (main) thread, with short handshakes.
class BridgeRun : public ::testing::Test {
protected:
    BridgeRun() {
        config.bus.adapter = "memory";
        config.bus.channel = "MEM0";
        config.udp_bind_host = "127.0.0.1";
        config.udp_bind_port = 0;
        config.udp_peer_host = "127.0.0.1";
        config.release_usb_on_exit = true;
        // With the default three attempts, a silent module costs 3 x 20 ms of waiting and 2 x 1 ms
        // of pauses per exchange, about 62 ms instead of 1600 ms.
        config.handshake_timeout_ms = 20;
        config.handshake_interval_ms = 1;
        // The config shares this flag with the member. A test that replaces the member must assign
        // it here again, or its stop request goes to a flag the run does not watch.
        config.stop_event = stop;
        // The line is stored before the hook runs, so it is kept even when the hook stops or
        // breaks the run.
        config.log_handler = [this](const std::string& line) {
            lines.push_back(line);
            if (on_line) {
                on_line(line);
            }
        };
    }

    // Hands the bridge a factory that notes the requested adapter name and builds an adapter on
    // the fixture's module.
    int run() {
        return run_udp_bridge(config, [this](const std::string& name) {
            created_with = name;
            return module.make_adapter();
        });
    }

    // A search that may match only at position 0 is a prefix test.
    bool logged_start() const {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind(kStartLinePrefix, 0) == 0;
        });
    }

    // Outlives the adapters made from it, so its state can be read after a run. Its counts and
    // sent commands add up over the runs of one test.
    MemoryModule module;
    UdpBridgeConfig config;
    std::shared_ptr<EventFlag> stop = std::make_shared<EventFlag>();
    std::vector<std::string> lines;
    std::function<void(const std::string&)> on_line;
    std::string created_with;
};

TEST_F(BridgeRun, StopRequestEndsWithReleaseAndClose) {
    on_line = [this](const std::string& line) {
        if (line.rfind(kStartLinePrefix, 0) == 0) {
            stop->set();
        }
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(created_with, "memory");
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(module.is_open());
    EXPECT_EQ(module.close_count(), 1);
    // Send and answer for the pairing, the start line, the stop line, then send and answer for the
    // release: 2 + 1 + 1 + 2.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[1], "握手应答成功: 切换到 CANFD module_id=1");
    EXPECT_NE(lines[2].find(" can=memory:MEM0 发送ID=0x791 接收ID=0x790"), std::string::npos);
    EXPECT_EQ(lines[3], "收到停止请求，正在将模组调试通道切回 USB");
    EXPECT_EQ(lines[5], "握手应答成功: 切换到 USB module_id=1");
}

// No bind address given: the start line shows the address really bound, loopback where only
// 127.0.0.1 is served.
TEST_F(BridgeRun, StartLineShowsTheBindDecidedFromTheSenderFilter) {
    struct Case {
        std::optional<std::string> peer_host;
        std::string start_line;
    };
    const Case cases[] = {
        {"127.0.0.1", "UDP 桥接已启动: udp=('127.0.0.1', "},
        {std::nullopt, "UDP 桥接已启动: udp=('0.0.0.0', "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer_host.value_or("(learnt from senders)"));
        config.udp_bind_host.reset();
        config.udp_peer_host = c.peer_host;
        // A flag stays set, so reusing the one from the case before would begin this run with the
        // stop already requested.
        config.stop_event = std::make_shared<EventFlag>();
        lines.clear();
        on_line = [this](const std::string& line) {
            if (line.rfind("UDP 桥接已启动: ", 0) == 0) {
                config.stop_event->set();
            }
        };
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [&c](const std::string& line) { return line.rfind(c.start_line, 0) == 0; }),
                  1);
    }
}

TEST_F(BridgeRun, StopRequestedBeforeStartStillPairsThenEndsWithoutAPass) {
    config.release_usb_on_exit = false;
    stop->set();
    module.push_stream(testing::anopt_frame(1, {}), 64);  // flushed by the handshake anyway
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged_start());
    // The stop line depends on release_usb_on_exit: with it off, the text says nothing of
    // switching back to USB.
    EXPECT_EQ(lines.back(), "收到停止请求，正在停止 UDP 桥接");
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1}));
    EXPECT_TRUE(module.on_canfd());  // stays on CAN FD
}

TEST_F(BridgeRun, HandshakeOnlySwitchesThereAndBack) {
    config.handshake_only = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(logged_start());
    EXPECT_FALSE(module.is_open());

    // Second run with neither pairing nor release asked for: the adapter is still opened and
    // closed, which brings the close count to 2, while the command count stays at the first run's
    // 2.
    lines.clear();
    config.startup_handshake = false;
    config.release_usb_on_exit = false;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(module.handshake_commands().size(), 2U);  // nothing more sent
    EXPECT_EQ(module.close_count(), 2);
}

TEST_F(BridgeRun, AdapterCreationFailureTouchesNothing) {
    EXPECT_THROW(run_udp_bridge(config,
                                [](const std::string&) -> std::unique_ptr<CanFdAdapterLike> {
                                    throw AdapterOpenError("no such box");
                                }),
                 AdapterOpenError);
    try {
        config.bus.adapter = "Nope";
        // Without a factory argument the bridge creates the adapter by name itself, and an unknown
        // name is an error that carries that name.
        run_udp_bridge(config);
        ADD_FAILURE();
    } catch (const AdapterOpenError& error) {
        EXPECT_STREQ(error.what(), "不支持的 CAN 盒类型: Nope");
    }
    EXPECT_TRUE(lines.empty());
}

// Close is owed only after a successful open, so a failed open leaves the close count at 0.
TEST_F(BridgeRun, OpenFailureGetsNoCloseAndNoHandshake) {
    module.fail_next(MemoryModule::Operation::open,
                     std::make_exception_ptr(AdapterOpenError("设备离线")));
    EXPECT_THROW(run(), AdapterOpenError);
    EXPECT_EQ(module.close_count(), 0);
    EXPECT_TRUE(module.sent().empty());
}

TEST_F(BridgeRun, SilentModuleFailsStartAfterReleaseAttemptAndClose) {
    module.set_answer(MemoryModule::Answer::silent);
    try {
        run();
        ADD_FAILURE();
    } catch (const TransportError& error) {
        EXPECT_STREQ(error.what(),
                     "等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB");
    }
    // Three unanswered tries to pair, then three to release: the switch back is attempted even
    // though the pairing was never confirmed.
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 1, 1, 0, 0, 0}));
    // Two errors arise here. The pairing error is thrown to the caller, and the later release
    // error is only logged.
    EXPECT_EQ(lines.back(),
              "切回 USB 调试通道失败: 等待 0x790 上的 切换到 USB module_id=1 "
              "握手应答超时；期望 AB 80 01 FB");
    EXPECT_FALSE(module.is_open());
    EXPECT_FALSE(logged_start());
}

TEST_F(BridgeRun, TakenPortFailsBeforeTheModuleIsTouched) {
    // Must stay in scope for the whole test, since its destruction would free the port.
    platform::UdpSocket taken;
    taken.bind("127.0.0.1", 0);
    // Bound to port 0 above, so the number has to be read back from the socket.
    config.udp_bind_port = taken.local_address().port;
    EXPECT_THROW(run(), std::system_error);
    EXPECT_EQ(module.open_count(), 0);
    EXPECT_TRUE(module.sent().empty());
    EXPECT_TRUE(lines.empty());

    // A handshake-only run makes no socket, so the taken port does not matter to it.
    config.handshake_only = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
}

TEST_F(BridgeRun, UnconfirmedSwitchBackToUsbIsNotACleanStop) {
    struct ReleaseCase {
        MemoryModule::Answer answer;
        bool handshake_only;
        std::string logged;
    };
    const ReleaseCase cases[] = {
        {MemoryModule::Answer::refuse, false, "切回 USB 调试通道失败: "},
        {MemoryModule::Answer::silent, false,
         "切回 USB 调试通道失败: 等待 0x790 上的 切换到 USB module_id=1 握手应答超时；期望 AB 80 "
         "01 FB"},
        {MemoryModule::Answer::refuse, true, "切回 USB 调试通道失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged + (c.handshake_only ? " handshake only" : ""));
        lines.clear();
        stop = std::make_shared<EventFlag>();
        config.stop_event = stop;
        // The case before left the module refusing or silent; without this reset the pairing
        // itself would fail and the release would not be what is tested.
        module.set_answer(MemoryModule::Answer::accept);
        config.handshake_only = c.handshake_only;
        on_line = [this, &c](const std::string& line) {
            // Paired: from now on the module answers the release as the case says.
            if (line.rfind("握手应答成功: 切换到 CANFD", 0) == 0) {
                module.set_answer(c.answer);
                stop->set();
            }
        };
        EXPECT_EQ(run(), RELEASE_UNCONFIRMED_EXIT_CODE);
        // Only the prefix is compared, so the refusal cases leave the rest of the message open.
        EXPECT_EQ(lines.back().substr(0, c.logged.size()), c.logged);
        EXPECT_FALSE(module.is_open());
    }

    // Without the switch back asked for, a stop is clean whatever the module would answer.
    module.set_answer(MemoryModule::Answer::accept);
    config.handshake_only = false;
    config.release_usb_on_exit = false;
    // The last case's hook and its set stop flag are still in place, so the module turns to
    // refusing once paired. The result is 0 because no release is requested.
    EXPECT_EQ(run(), 0);
}

TEST_F(BridgeRun, FailingCloseDoesNotHideTheErrorThatEndedTheRun) {
    on_line = [this](const std::string& line) {
        if (line.rfind(kStartLinePrefix, 0) == 0) {
            // Both failures last from here on: the receive error ends the run, and the close error
            // comes during teardown and must only be logged.
            module.fail_always(MemoryModule::Operation::recv,
                               std::make_exception_ptr(TransportError("接收失败")));
            module.fail_always(MemoryModule::Operation::close,
                               std::make_exception_ptr(TransportError("通道未初始化")));
        }
    };
    try {
        run();
        ADD_FAILURE();
    } catch (const TransportError& error) {
        EXPECT_STREQ(error.what(), "接收失败");
    }
    EXPECT_EQ(lines.back(), "关闭适配器失败: 通道未初始化");
}

TEST_F(BridgeRun, PumpFailureClosesSocketThenTearsDown) {
    on_line = [this](const std::string& line) {
        if (line.rfind(kStartLinePrefix, 0) == 0) {
            // A lasting failure rather than a single one, so that the release handshake meets it
            // too.
            module.fail_always(MemoryModule::Operation::recv,
                               std::make_exception_ptr(TransportError("接收失败")));
        }
    };
    try {
        run();
        ADD_FAILURE();
    } catch (const TransportError& error) {
        EXPECT_STREQ(error.what(), "接收失败");
    }
    // The release handshake could not read its answer either: logged, the adapter still closed.
    EXPECT_EQ(lines.back(), "切回 USB 调试通道失败: 接收失败");
    // The release request went out once: a receive error ends the exchange without using the
    // remaining attempts.
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(module.is_open());
    // The stop line belongs to requested stops, and this run ended by an error.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "收到停止请求，正在将模组调试通道切回 USB"),
              0);
}

TEST_F(BridgeRun, InterruptOnMainThreadEndsWith130) {
    on_line = [](const std::string& line) {
        if (line.rfind(kStartLinePrefix, 0) == 0) {
            // The signal is handled before raise returns. The run must have its own handler in
            // place by the time it logs the start line, or the default action would end the test
            // process.
            std::raise(SIGINT);
        }
    };
    EXPECT_EQ(run(), INTERRUPTED_EXIT_CODE);
    const auto interrupted =
        std::find(lines.begin(), lines.end(), "UDP 桥接已停止，正在将模组调试通道切回 USB");
    ASSERT_NE(interrupted, lines.end());
    // An interrupt has its own log line and exit code, but it releases the module as a stop
    // request does.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "收到停止请求，正在将模组调试通道切回 USB"),
              0);
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(module.is_open());
}

TEST_F(BridgeRun, SigtermOnMainThreadIsAStopRequest) {
    // With no flag from the caller, the signal alone has to stop the run. Unlike SIGINT, it gives
    // exit code 0.
    config.stop_event = nullptr;
    on_line = [](const std::string& line) {
        if (line.rfind(kStartLinePrefix, 0) == 0) {
            std::raise(SIGTERM);
        }
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace talo
