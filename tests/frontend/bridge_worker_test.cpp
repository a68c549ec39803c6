/*
 * Checks that a BridgeWorker runs a bridge on its own thread and turns what happens there into
 * messages on a shared queue. The runner function gets the worker's copy of the config; its log
 * and status hooks and any exception it throws become entries, and a StoppedEntry with the exit
 * code comes last. Tests read the queue through drain_until_stopped. Stopping goes the other way,
 * through the stop event in that copy, and wait_for_end then waits for the thread for a limited
 * time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "bridge/bridge_run.hpp"
#include "bridge/handshake.hpp"
#include "frontend/bridge_worker.hpp"
#include "frontend/settings.hpp"
#include "support/memory_module.hpp"
#include "transport/error_description.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

// The result includes the StoppedEntry, so callers can check it with back(). After 20 seconds it
// returns what it has, so a worker that never reports its end fails a comparison instead of
// hanging the test.
std::vector<WorkerMessage> drain_until_stopped(MessageQueue& queue) {
    std::vector<WorkerMessage> entries;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto entry = queue.try_get()) {
            entries.push_back(*entry);
            if (std::holds_alternative<StoppedEntry>(*entry)) {
                break;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return entries;
}

std::string error_of(std::exception_ptr error) {
    return describe_error(error);
}

TEST(ErrorKindName, NamesEveryKind) {
    EXPECT_EQ(error_of(std::make_exception_ptr(AdapterOpenError("a"))), "AdapterOpenError: a");
    EXPECT_EQ(error_of(std::make_exception_ptr(TransportError("多行\n消息"))),
              "TransportError: 多行\n消息");
    EXPECT_EQ(error_kind_name(std::make_exception_ptr(std::invalid_argument("x"))), "ValueError");
    // std::system_error derives from std::runtime_error, so it has to be recognised first or it
    // would be named RuntimeError.
    EXPECT_EQ(error_kind_name(std::make_exception_ptr(
                  std::system_error(std::make_error_code(std::errc::address_in_use), "bind"))),
              "OSError");
    EXPECT_EQ(error_kind_name(std::make_exception_ptr(std::runtime_error("x"))), "RuntimeError");
    // Even a thrown value that is no std::exception gets a name.
    EXPECT_EQ(error_kind_name(std::make_exception_ptr(42)), "Exception");
}

TEST(BridgeWorker, CopiesConfigWithItsOwnHooks) {
    auto queue = std::make_shared<MessageQueue>();
    const auto config = build_bridge_config(BridgeSettings{.module_id = 9});
    // This runner is never called, as the test does not start the worker; the hooks exist from
    // construction on.
    BridgeWorker worker(config, queue, [](const UdpBridgeConfig&) { return 0; });
    EXPECT_FALSE(worker.running());
    ASSERT_NE(worker.config().stop_event, nullptr);
    EXPECT_FALSE(worker.config().stop_event->is_set());
    EXPECT_EQ(worker.config().module_id, 9);
    EXPECT_EQ(worker.config().bus, config.bus);
    // The caller's config keeps its null stop event, so the worker changed only its own copy.
    EXPECT_EQ(config.stop_event, nullptr);

    worker.config().log_handler("一行");
    EXPECT_EQ(queue->try_get(), (WorkerMessage{LogEntry{"一行"}}));
    worker.stop();
    // A second stop, like one before any start, must do no harm.
    worker.stop();
    EXPECT_TRUE(worker.config().stop_event->is_set());
}

TEST(BridgeWorker, EntriesEndWithErrorThenStopped) {
    auto queue = std::make_shared<MessageQueue>();
    UdpBridgeConfig config = build_bridge_config(BridgeSettings{});
    // No runner is passed here, so the worker's default one meets the unknown adapter name. The
    // failure arrives as an entry and exit code 1 instead of leaving the thread as an exception.
    config.bus.adapter = "nope";
    BridgeWorker worker(config, queue);
    worker.start();
    EXPECT_EQ(drain_until_stopped(*queue),
              (std::vector<WorkerMessage>{ErrorEntry{"AdapterOpenError: 不支持的 CAN 盒类型: nope"},
                                          StoppedEntry{1}}));
    // The test does not count on running() being false the moment the stopped entry arrives; it
    // waits for that.
    while (worker.running()) {
        std::this_thread::yield();
    }
}

TEST(BridgeWorker, PassesStatusOnAndTheHintBeforeItsError) {
    auto queue = std::make_shared<MessageQueue>();
    const BridgeStatus status{.bus = BusState{BusStateKind::passive, 128, 0},
                              .can_rx_per_second = 7};
    BridgeWorker worker(build_bridge_config(BridgeSettings{}), queue,
                        [&status](const UdpBridgeConfig& c) -> int {
                            c.status_handler(status);
                            c.status_handler(RunPhase{RunPhase::Kind::pairing, 1});
                            // The second text travels with the exception and is queued as a hint
                            // ahead of the error. The error entry names the kind TransportError,
                            // not the thrown type.
                            throw HandshakeTimeoutError("握手应答超时", "配对提示: 请检查接线");
                        });
    worker.start();
    EXPECT_EQ(drain_until_stopped(*queue),
              (std::vector<WorkerMessage>{
                  StatusEntry{status}, PhaseEntry{RunPhase{RunPhase::Kind::pairing, 1}},
                  HintEntry{"配对提示: 请检查接线"}, ErrorEntry{"TransportError: 握手应答超时"},
                  StoppedEntry{1}}));
    EXPECT_TRUE(worker.wait_for_end(std::chrono::seconds(5)));
}

TEST(BridgeWorker, RunsABridgeUntilStopped) {
    testing::MemoryModule module;
    auto queue = std::make_shared<MessageQueue>();
    UdpBridgeConfig config = build_bridge_config(BridgeSettings{.udp_bind_port = 1});
    config.udp_bind_host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the test cannot collide with one in use.
    config.udp_bind_port = 0;
    BridgeWorker worker(config, queue, [&module](const UdpBridgeConfig& c) {
        return run_udp_bridge(c, [&module](const std::string&) { return module.make_adapter(); });
    });
    worker.start();
    EXPECT_TRUE(worker.running());
    // Stopping before the module is on CAN FD would leave nothing to switch back, and the USB line
    // checked below might not come.
    ASSERT_TRUE(module.wait_until([&] { return module.on_canfd(); }, std::chrono::seconds(10)));
    worker.stop();
    const auto entries = drain_until_stopped(*queue);
    // Guards the index size() - 2 below.
    ASSERT_GE(entries.size(), 5U);
    EXPECT_EQ(entries.back(), (WorkerMessage{StoppedEntry{0}}));
    EXPECT_EQ(entries[entries.size() - 2],
              (WorkerMessage{LogEntry{"握手应答成功: 切换到 USB module_id=1"}}));
    // Leaves out the last entry, the stop itself. An error or hint anywhere before it fails the
    // test.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        EXPECT_TRUE(std::holds_alternative<LogEntry>(entries[i]) ||
                    std::holds_alternative<StatusEntry>(entries[i]) ||
                    std::holds_alternative<PhaseEntry>(entries[i]) ||
                    std::holds_alternative<AdapterEntry>(entries[i]))
            << message_kind(entries[i]);
    }
    EXPECT_FALSE(module.on_canfd());
    EXPECT_FALSE(module.is_open());
}

TEST(BridgeWorker, WaitForEndJoinsARunThatEndsInTime) {
    auto queue = std::make_shared<MessageQueue>();
    const auto config = build_bridge_config(BridgeSettings{});
    BridgeWorker worker(config, queue, [](const UdpBridgeConfig& c) {
        while (!c.stop_event->is_set()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the teardown
        return 0;
    });
    EXPECT_TRUE(worker.wait_for_end(std::chrono::milliseconds(0)));  // never started
    worker.start();
    // No stop was asked for yet, so the 50 ms run out. Giving up must leave the run going and the
    // worker still usable.
    EXPECT_FALSE(worker.wait_for_end(std::chrono::milliseconds(50)));
    EXPECT_TRUE(worker.running());
    worker.stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.wait_for_end(std::chrono::seconds(5)));
    // The run ends about 100 ms after the stop, so a wait that always used up its 5 seconds would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(drain_until_stopped(*queue).back(), (WorkerMessage{StoppedEntry{0}}));
    EXPECT_TRUE(worker.wait_for_end(std::chrono::milliseconds(0)));  // joined already
}

TEST(BridgeWorker, WaitForEndGivesUpAtItsLimit) {
    auto queue = std::make_shared<MessageQueue>();
    // Declared outside the worker's scope because the runner reads it from the other thread until
    // the worker is done.
    std::atomic<bool> release{false};
    {
        BridgeWorker worker(build_bridge_config(BridgeSettings{}), queue,
                            [&release](const UdpBridgeConfig&) {
                                while (!release.load()) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                }
                                return 0;
                            });
        worker.start();
        // The runner ignores the stop event, so this request alone cannot end it.
        worker.stop();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.wait_for_end(std::chrono::milliseconds(100)));
        const auto waited = std::chrono::steady_clock::now() - start;
        // Slightly under the 100 ms limit, to allow for timer granularity.
        EXPECT_GE(waited, std::chrono::milliseconds(90));
        EXPECT_LT(waited, std::chrono::seconds(2));
        // Without this the runner would loop forever. The second wait shows that giving up once
        // does not prevent a later join.
        release = true;
        EXPECT_TRUE(worker.wait_for_end(std::chrono::seconds(5)));
    }
}

}  // namespace
}  // namespace talo
