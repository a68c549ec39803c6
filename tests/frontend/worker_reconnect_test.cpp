// The window's worker with reconnect on, on the virtual ZLG box (loaded as the run loads it, so
// the test steers the same box) and a host socket on loopback: the box's cable pulled and put
// back, and a stop while the run waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adapters/zcan_library.hpp"
#include "bridge/bridge_run.hpp"
#include "bridge/reconnect.hpp"
#include "frontend/bridge_worker.hpp"
#include "frontend/settings.hpp"
#include "platform/udp_socket.hpp"
#include "sim/zcan_sim_control.h"
#include "support/anopt_frames.hpp"

namespace talo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper limit for each wait below. The waiting loops return as soon as their condition holds, so a
// long limit costs time only in a failing test.
constexpr auto kPatience = std::chrono::seconds(15);

// The cast is unchecked, so the pointer type in the template argument must belong to the symbol in
// `name`. Callers take it with decltype from the control header to keep the signature right.
template <typename Function>
Function control(const char* name) {
    const auto& library = zcan::load_zlg_dll(std::filesystem::path(TALO_SIM_ZLG_DIR));
    return reinterpret_cast<Function>(library.library->symbol(name));
}

// Messages leave the queue when read, so logged() and stopped() both keep them in `messages`,
// where bridge_port() can look back for the start line.
class WorkerReconnect : public ::testing::Test {
protected:
    WorkerReconnect() {
        // The simulated box outlives a single test, so each one starts from a reset, before the
        // telemetry rate is set.
        control<decltype(&talo_sim_reset)>("talo_sim_reset")();
        control<decltype(&talo_sim_set_telemetry_hz)>("talo_sim_set_telemetry_hz")(200);
        // Port 0 lets the system choose a free port. The bind has to come before local_address()
        // is read for the peer port below.
        host.bind("127.0.0.1", 0);
        host.set_non_blocking();
        config = build_bridge_config(BridgeSettings{});
        config.bus.zlg_lib_dir = std::filesystem::path(TALO_SIM_ZLG_DIR);
        config.udp_bind_host = "127.0.0.1";
        // The bridge's own port is also chosen by the system, so tests learn it from the start
        // line through bridge_port().
        config.udp_bind_port = 0;
        config.udp_peer_port = host.local_address().port;
        EXPECT_TRUE(config.reconnect) << "the window resumes by default";
    }

    ~WorkerReconnect() override {
        // A failed ASSERT leaves the test with its worker still running. It has to end before the
        // box is reset beneath it; `worker` is null if start() was never called.
        if (worker) {
            worker->stop();
            worker->wait_for_end(kPatience);
        }
        control<decltype(&talo_sim_reset)>("talo_sim_reset")();
    }

    void start() {
        worker = std::make_unique<BridgeWorker>(config, queue);
        worker->start();
    }

    // Takes the worker's messages until one log line begins with `prefix`.
    bool logged(const std::string& prefix) {
        // Lines passed over on the way to the match are consumed, so successive calls must name
        // prefixes in the order they are logged.
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            while (auto message = queue->try_get()) {
                messages.push_back(*message);
                const auto* log = std::get_if<LogEntry>(&*message);
                if (log != nullptr && log->text.starts_with(prefix)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }

    // The exit code of the worker's 'stopped', and how long it took to come.
    std::pair<int, Clock::duration> stopped() {
        // The time counts from this call, so call it directly after worker->stop().
        const auto asked = Clock::now();
        while (Clock::now() - asked < kPatience) {
            while (auto message = queue->try_get()) {
                messages.push_back(*message);
                if (const auto* end = std::get_if<StoppedEntry>(&*message)) {
                    return {end->exit_code, Clock::now() - asked};
                }
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        ADD_FAILURE() << "no 'stopped'";
        // A timeout returns values that also fail the callers' checks on exit code and duration.
        return {-1, kPatience};
    }

    // Needs an earlier logged() that has taken the start line.
    int bridge_port() const {
        for (const auto& message : messages) {
            const auto* text = message_text(message);
            if (text != nullptr && text->starts_with("UDP 桥接已启动: udp=")) {
                return std::stoi(text->substr(text->find("', ") + 3));
            }
        }
        ADD_FAILURE() << "no start line";
        return 0;
    }

    // Waits for a telemetry datagram that arrives from now on.
    bool telemetry_arrives() {
        Bytes buffer(4096);
        platform::UdpEndpoint sender;
        // Datagrams already queued may date from before an unplug or resume, so they are emptied
        // out first.
        while (host.readable()) {
            host.receive_from(buffer, sender);
        }
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (host.readable()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }

    // Whether the box transmitted a frame with exactly these bytes.
    static bool on_the_bus(const Bytes& bytes) {
        const auto count =
            control<decltype(&talo_sim_transmitted_count)>("talo_sim_transmitted_count")();
        const auto transmitted = control<decltype(&talo_sim_transmitted)>("talo_sim_transmitted");
        for (std::size_t i = 0; i < count; ++i) {
            talo_sim_frame frame{};
            // The length is compared first, so a longer frame that merely begins with these bytes
            // does not count.
            if (transmitted(i, &frame) == 1 && frame.len == bytes.size() &&
                std::equal(bytes.begin(), bytes.end(), frame.data)) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    std::unique_ptr<BridgeWorker> worker;
    std::vector<WorkerMessage> messages;
    platform::UdpSocket host;
    UdpBridgeConfig config;
    // Member initialisers run before the constructor body, so the library is already loaded when
    // the body resets the box.
    const decltype(&talo_sim_unplug) unplug =
        control<decltype(&talo_sim_unplug)>("talo_sim_unplug");
    const decltype(&talo_sim_replug) replug =
        control<decltype(&talo_sim_replug)>("talo_sim_replug");
};

TEST_F(WorkerReconnect, UnpluggedBoxIsReopenedAndRepairedAndOnlyFreshDatagramsReachTheBus) {
    start();
    ASSERT_TRUE(logged("UDP 桥接已启动"));
    ASSERT_TRUE(telemetry_arrives());

    unplug(0);
    ASSERT_TRUE(logged(std::string(RECONNECT_WAITING_LINE)));
    const Bytes stale{0x5A, 0x01, 0x02, 0x03};
    host.send_to(stale, platform::UdpEndpoint{"127.0.0.1", bridge_port()});
    // Waiting for this line before replugging proves the datagram was consumed during the outage,
    // not left in the socket for the resumed run.
    ASSERT_TRUE(logged("等待 CAN 盒恢复期间收到上位机 UDP 数据报，已丢弃"));

    replug(0);
    ASSERT_TRUE(logged(std::string(RECONNECT_RESUMED_PREFIX)));
    ASSERT_TRUE(telemetry_arrives());
    const Bytes fresh{0x5A, 0x04, 0x05, 0x06};
    // The port still comes from the first start line, so this also checks that the bridge listens
    // there after resuming.
    host.send_to(fresh, platform::UdpEndpoint{"127.0.0.1", bridge_port()});
    const auto deadline = Clock::now() + kPatience;
    while (!on_the_bus(fresh) && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_TRUE(on_the_bus(fresh));
    // Checked once the later datagram is on the bus, by when a forwarded stale one would have
    // shown up.
    EXPECT_FALSE(on_the_bus(stale));

    worker->stop();
    EXPECT_EQ(stopped().first, 0);
    EXPECT_EQ(control<decltype(&talo_sim_module_on_canfd)>("talo_sim_module_on_canfd")(0, 0), 0);
    EXPECT_EQ(control<decltype(&talo_sim_open_devices)>("talo_sim_open_devices")(), 0U);
}

TEST_F(WorkerReconnect, StopWhileWaitingLeavesTheModuleOnCanFdAndNothingOpen) {
    start();
    ASSERT_TRUE(logged("UDP 桥接已启动"));
    unplug(0);
    // Waits for a failed attempt, so the stop arrives while the run is retrying with the cable
    // still out.
    ASSERT_TRUE(logged("重连第 1 次未成功"));
    worker->stop();
    const auto [code, took] = stopped();
    EXPECT_EQ(code, RELEASE_UNCONFIRMED_EXIT_CODE);
    // The run itself ends within 200 ms (its own test); this allows for a slow emulator.
    EXPECT_LT(took, std::chrono::seconds(1));
    // With the box unplugged the module cannot be switched back, hence 1 here against 0 after the
    // clean stop above.
    EXPECT_EQ(control<decltype(&talo_sim_module_on_canfd)>("talo_sim_module_on_canfd")(0, 0), 1);
    EXPECT_EQ(control<decltype(&talo_sim_open_devices)>("talo_sim_open_devices")(), 0U);
}

}  // namespace
}  // namespace talo
