// A run with reconnect on, against the in-memory module on a thread of its own, with a host
// socket on loopback: what it rides through, what still ends it, and what never reaches the
// module while it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bridge/bridge_run.hpp"
#include "bridge/reconnect.hpp"
#include "platform/udp_socket.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using std::chrono::milliseconds;
using testing::MemoryModule;
using Operation = MemoryModule::Operation;
using Clock = std::chrono::steady_clock;

// An upper bound for each wait. Waits end as soon as their condition holds, so a passing run does
// not spend it.
constexpr auto kPatience = std::chrono::seconds(10);
// The start line appears once the module is paired, and it also carries the port the bridge was
// given, which bridge_port() reads.
constexpr const char* kStartLinePrefix = "UDP 桥接已启动: udp=";

// The tests look for this text in the log and in the error that ends a run, so it has to match
// theirs.
std::exception_ptr lost_box() {
    return std::make_exception_ptr(TransportError("内存设备离线 MEM0"));
}

// Runs the bridge on a thread of its own through start(), while the test breaks and heals the
// module and follows the run by its log lines and phases. The handlers write to the fixture from
// the run's thread, so the run must end before the fixture goes.
class Reconnect : public ::testing::Test {
protected:
    Reconnect() {
        // Port 0 lets the system choose a free port. The bind has to come before the config is
        // filled, since the peer port is read from the bound socket.
        host.bind("127.0.0.1", 0);
        host.set_non_blocking();
        config.bus.adapter = "memory";
        config.bus.channel = "MEM0";
        config.udp_bind_host = "127.0.0.1";
        config.udp_bind_port = 0;
        config.udp_peer_host = "127.0.0.1";
        config.udp_peer_port = host.local_address().port;
        config.release_usb_on_exit = true;
        // Short pairing times, so that an attempt on a silent module fails within milliseconds.
        config.handshake_timeout_ms = 20;
        config.handshake_interval_ms = 1;
        config.reconnect = true;
        config.stop_event = stop;
        // Called from the run's thread while the test reads the lines, hence the lock. A copy of
        // the config keeps this handler and so still logs into this fixture.
        config.log_handler = [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        config.status_handler = [this](const RunReport& report) {
            // Reports of other kinds, such as the status each second, are skipped, so the phases
            // can be compared as an exact sequence.
            if (const auto* phase = std::get_if<RunPhase>(&report)) {
                const std::lock_guard lock(mutex);
                phases.push_back(*phase);
            }
        };
    }

    std::vector<RunPhase::Kind> phase_kinds() {
        const std::lock_guard lock(mutex);
        std::vector<RunPhase::Kind> kinds;
        for (const RunPhase& phase : phases) {
            kinds.push_back(phase.kind);
        }
        return kinds;
    }

    // Ends a run that a failed assertion left going. It calls wait() and not get(), since get()
    // would rethrow the run's error out of a destructor; after finish() the future is no longer
    // valid and is skipped.
    ~Reconnect() override {
        stop->set();
        if (result.valid()) {
            result.wait();
        }
    }

    void start() {
        result = std::async(std::launch::async, [this] {
            // Each adapter the run asks for is a view of the same module, so failures set by a
            // test still apply after a reopen.
            return run_udp_bridge(config,
                                  [this](const std::string&) { return module.make_adapter(); });
        });
    }

    // Returns the run's exit code, or rethrows the exception that ended it.
    int finish() {
        EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
        return result.get();
    }

    // Waits until some line starts with the prefix. Earlier lines count too, so a second
    // occurrence has to be awaited with count_lines(). It takes the mutex itself and must not be
    // called with it held.
    bool logged(const std::string& prefix) {
        return module.wait_until(
            [&] {
                const std::lock_guard lock(mutex);
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.rfind(prefix, 0) == 0;
                });
            },
            kPatience);
    }

    std::size_t count_lines(const std::string& prefix) {
        const std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    // The bridge's bound port, read off its start line.
    int bridge_port() {
        const std::lock_guard lock(mutex);
        for (const auto& line : lines) {
            if (line.rfind(kStartLinePrefix, 0) == 0) {
                const auto comma = line.find("', ");
                return std::stoi(line.substr(comma + 3));
            }
        }
        ADD_FAILURE() << "no start line";
        return 0;
    }

    // Needs the start line to be logged already, since the bridge's port is chosen by the system
    // and known only from there.
    void send_from_host(const Bytes& datagram) {
        host.send_to(datagram, platform::UdpEndpoint{"127.0.0.1", bridge_port()});
    }

    // Waits for one datagram on the host socket.
    std::optional<Bytes> host_receives() {
        Bytes buffer(2048);
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (host.readable()) {
                platform::UdpEndpoint sender;
                // The datagram is read into the full 2048 bytes first, and the buffer is then cut
                // to the length received.
                buffer.resize(host.receive_from(buffer, sender));
                return buffer;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return std::nullopt;
    }

    // Receiving and the state check break a relaying run, and opening makes each reconnect attempt
    // fail. Opening is set first, so that a run which notices the loss at once cannot reopen the
    // box in between.
    void lose_box() {
        module.fail_always(Operation::open,
                           std::make_exception_ptr(AdapterOpenError("内存设备离线")));
        module.fail_always(Operation::recv, lost_box());
        module.fail_always(Operation::check_state, lost_box());
    }

    // Lifts the failures set by lose_box(). What the module has recorded, such as its handshake
    // commands, is kept.
    void plug_back() {
        module.stop_failing(Operation::open);
        module.stop_failing(Operation::recv);
        module.stop_failing(Operation::check_state);
    }

    MemoryModule module;
    platform::UdpSocket host;
    UdpBridgeConfig config;
    std::shared_ptr<EventFlag> stop = std::make_shared<EventFlag>();
    // Guards lines and phases, which the run's thread appends to.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<RunPhase> phases;
    // Declared last and so destroyed first, while what the run uses still exists.
    std::future<int> result;
};

TEST_F(Reconnect, LostBoxIsReopenedAndPairedAgainAndNothingStaleReachesTheModule) {
    start();
    ASSERT_TRUE(logged(kStartLinePrefix));
    lose_box();
    ASSERT_TRUE(logged(std::string(RECONNECT_WAITING_LINE)));
    EXPECT_EQ(count_lines("CAN 通信中断：TransportError: 内存设备离线 MEM0"), 1U);
    EXPECT_FALSE(module.is_open());

    const Bytes stale = testing::anopt_frame(0x10, {1, 2, 3});
    send_from_host(stale);
    // Waits until the datagram has been read and dropped before the box comes back; otherwise it
    // could still be in the socket when relaying resumes.
    ASSERT_TRUE(logged("等待 CAN 盒恢复期间收到上位机 UDP 数据报，已丢弃"));
    ASSERT_TRUE(logged("重连第 1 次未成功：AdapterOpenError: 内存设备离线"));

    plug_back();
    ASSERT_TRUE(logged(std::string(RECONNECT_RESUMED_PREFIX) + "：中断 "));
    const Bytes fresh = testing::anopt_frame(0x10, {4, 5, 6});
    send_from_host(fresh);
    // The datagram may leave as more than one frame, so the payloads are joined and compared as
    // bytes.
    const auto bus_bytes = [&] {
        Bytes bytes;
        for (const auto& frame : module.sent_data()) {
            bytes.insert(bytes.end(), frame.data().begin(), frame.data().end());
        }
        return bytes;
    };
    ASSERT_TRUE(module.wait_until([&] { return bus_bytes().size() >= fresh.size(); }, kPatience));
    EXPECT_EQ(bus_bytes(), fresh) << "only the datagram sent after the resume reaches the bus";

    const Bytes telemetry = testing::anopt_frame(0x01, Bytes(20, 7));
    module.push_stream(telemetry, 8);
    EXPECT_EQ(host_receives(), telemetry);

    stop->set();
    EXPECT_EQ(finish(), 0);
    // One switch to CAN FD at the start, one after the box is reopened, and the release to USB at
    // the stop.
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 1, 0}));
    EXPECT_FALSE(module.is_open());
    using Kind = RunPhase::Kind;
    // Pairing again after a lost box reports no pairing phase of its own; the run stays in
    // waiting_for_box until it relays.
    EXPECT_EQ(phase_kinds(), (std::vector<Kind>{Kind::opening, Kind::pairing, Kind::relaying,
                                                Kind::waiting_for_box, Kind::relaying}));
}

TEST_F(Reconnect, StopWhileWaitingEndsAtOnceWithTheModuleLeftOnCanFd) {
    start();
    ASSERT_TRUE(logged(kStartLinePrefix));
    lose_box();
    // The first attempt has failed by now, so the stop arrives while the run is waiting for the
    // box.
    ASSERT_TRUE(logged("重连第 1 次未成功："));
    const auto asked = Clock::now();
    stop->set();
    // The module was switched to CAN FD and no release could be sent, which the exit code tells
    // the caller.
    EXPECT_EQ(finish(), RELEASE_UNCONFIRMED_EXIT_CODE);
    EXPECT_LT(Clock::now() - asked, milliseconds(200));
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1}))
        << "no release through a lost box";
    EXPECT_FALSE(module.is_open());
    EXPECT_EQ(count_lines("收到停止请求，停止等待 CAN 盒恢复"), 1U);
}

TEST_F(Reconnect, BusOffEndsTheRunWithoutReconnectAndIsRiddenThroughWithIt) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        // Heals the state check that the previous round left failing.
        module.stop_failing(Operation::check_state);
        config.reconnect = reconnect;
        // The previous run has ended, so no lock is needed. Its start line must go, or logged()
        // would find it before the new run has started.
        lines.clear();
        start();
        ASSERT_TRUE(logged(kStartLinePrefix));
        // Only the state check fails, so the box can be reopened at once.
        module.fail_always(Operation::check_state,
                           std::make_exception_ptr(TransportError("内存通道总线关闭 MEM0")));
        if (!reconnect) {
            EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
            try {
                result.get();
                ADD_FAILURE() << "the run did not fail";
            } catch (const TransportError& error) {
                EXPECT_NE(std::string(error.what()).find("总线关闭"), std::string::npos);
            }
            // get() has consumed the result, so there is nothing left to stop or finish in this
            // round.
            continue;
        }
        ASSERT_TRUE(logged("CAN 通信中断：TransportError: 内存通道总线关闭 MEM0"));
        module.stop_failing(Operation::check_state);
        ASSERT_TRUE(logged(std::string(RECONNECT_RESUMED_PREFIX)));
        stop->set();
        EXPECT_EQ(finish(), 0);
    }
}

// A pairing the module does not answer on a box that is open and well is not a lost box: the
// box stays open and the run pairs again once a second, with its phases for the window.
TEST_F(Reconnect, SilentModuleIsWaitedForOnTheOpenBoxAndPairedOnceItAnswers) {
    // Gives the module a known bus state, which the waiting phase is later expected to carry.
    module.set_bus_state(BusState{BusStateKind::active, 0, 0});
    module.set_answer(MemoryModule::Answer::silent);
    start();
    ASSERT_TRUE(logged("等待模组应答：模组 ID 1 没有回答，每秒重新配对一次"));
    ASSERT_TRUE(logged("重新配对第 1 次未成功：TransportError: 等待 0x790 上的 切换到 CANFD "));
    // The start line is held back until the module has answered.
    EXPECT_EQ(count_lines(kStartLinePrefix), 0U);
    module.set_answer(MemoryModule::Answer::accept);
    ASSERT_TRUE(logged(kStartLinePrefix));
    EXPECT_EQ(count_lines("模组已应答：等待 "), 1U);
    EXPECT_EQ(count_lines("等待模组应答："), 1U) << "logged once";
    EXPECT_EQ(count_lines(std::string(RECONNECT_WAITING_LINE)), 0U);
    EXPECT_EQ(count_lines("CAN 通信中断"), 0U);
    EXPECT_EQ(module.open_count(), 1) << "the box stays open while the run waits for the module";
    stop->set();
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(module.on_canfd());

    using Kind = RunPhase::Kind;
    EXPECT_EQ(phase_kinds(), (std::vector<Kind>{Kind::opening, Kind::pairing,
                                                Kind::waiting_for_module, Kind::relaying}));
    const std::lock_guard lock(mutex);
    // at() throws if the phase is missing, as the comparison above does not end the test when it
    // fails.
    const RunPhase& waiting = phases.at(2);
    EXPECT_EQ(waiting.module_id, 1);
    EXPECT_EQ(waiting.bus.kind, BusStateKind::active) << "the bus read during the pairing";
    EXPECT_TRUE(waiting.hint.starts_with("配对提示: ")) << waiting.hint;
}

// While the run waits for its module the box can still fail: that is a lost box, waited for as
// one; and a stop while it waits for the module asks the module back to USB as from relaying.
TEST_F(Reconnect, LostBoxWhileWaitingForTheModuleIsWaitedForAsALostBox) {
    module.set_answer(MemoryModule::Answer::silent);
    start();
    ASSERT_TRUE(logged("等待模组应答：模组 ID 1 "));
    // Pairing is tried again each second and has to send, so a failing send is what makes the
    // waiting run notice the lost box.
    module.fail_always(Operation::send, lost_box());
    ASSERT_TRUE(logged(std::string(RECONNECT_WAITING_LINE)));
    EXPECT_EQ(count_lines("CAN 通信中断：TransportError: 内存设备离线 MEM0"), 1U);
    EXPECT_FALSE(module.is_open());
    module.stop_failing(Operation::send);
    // Open again, the module still silent: back to waiting for the module on the open box.
    ASSERT_TRUE(module.wait_until([&] { return count_lines("等待模组应答：") == 2; }, kPatience));
    EXPECT_TRUE(module.is_open());
    stop->set();
    EXPECT_EQ(finish(), RELEASE_UNCONFIRMED_EXIT_CODE) << "the silent module confirmed nothing";
    EXPECT_EQ(count_lines("收到停止请求，正在将模组调试通道切回 USB"), 1U);
    EXPECT_EQ(count_lines("切回 USB 调试通道失败: "), 1U);
    EXPECT_FALSE(module.is_open());
}

// Waiting cannot heal these: they end the run as they would without reconnect.
TEST_F(Reconnect, FailuresWaitingCannotHealStillEndTheRun) {
    // A null function leaves that side as it is and is tested for before the call.
    struct Case {
        const char* name;
        std::function<void(MemoryModule&)> arrange;
        std::function<void(UdpBridgeConfig&)> configure;
    };
    const Case cases[] = {
        {"refused handshake", [](MemoryModule& m) { m.set_answer(MemoryModule::Answer::refuse); },
         nullptr},
        {"box absent at the start",
         [](MemoryModule& m) {
             m.fail_always(Operation::open, std::make_exception_ptr(AdapterOpenError("无设备")));
         },
         nullptr},
        {"module ID out of range", nullptr, [](UdpBridgeConfig& c) { c.module_id = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module for each case, so that a refusal or failure set for one does not reach the
        // next.
        MemoryModule fresh;
        // The copy shares the log handler, so these runs write to the fixture's lines, which add
        // up over the cases.
        UdpBridgeConfig run_config = config;
        if (c.arrange) {
            c.arrange(fresh);
        }
        if (c.configure) {
            c.configure(run_config);
        }
        auto ended = std::async(std::launch::async, [&] {
            return run_udp_bridge(run_config,
                                  [&](const std::string&) { return fresh.make_adapter(); });
        });
        ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
        EXPECT_ANY_THROW(ended.get());
        const std::lock_guard lock(mutex);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(RECONNECT_WAITING_LINE)), 0);
    }
}

// Without reconnect, a release that fails for another reason than the bus does not hide the
// error that ended the run.
TEST_F(Reconnect, FailedReleaseDoesNotHideTheRunsOwnError) {
    config.reconnect = false;
    start();
    ASSERT_TRUE(logged(kStartLinePrefix));
    // Fails one send only. No datagram is sent in this test, so the next send is the release
    // request after the loss. It is set before the box is lost, or the release could go out first.
    module.fail_next(Operation::send, std::make_exception_ptr(std::invalid_argument("坏的请求")));
    lose_box();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "the run did not fail";
    } catch (const TransportError& error) {
        // The caller gets the error of the lost box; the failed release appears only in the log.
        EXPECT_STREQ(error.what(), "内存设备离线 MEM0");
    }
    EXPECT_EQ(count_lines("切回 USB 调试通道失败: 坏的请求"), 1U);
    EXPECT_FALSE(module.is_open());
}

}  // namespace
}  // namespace talo
