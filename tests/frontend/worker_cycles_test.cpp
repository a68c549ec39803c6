// Many worker runs against the virtual ZLG box, each stopped at a random point: while the box
// opens, during the pairing, while relaying, and with the worker dropped during the switch back
// to USB. Every run must report "stopped" exactly once, with nothing left behind: no device or
// channel open in the box, no thread, no descriptor.
//
// TALO_WORKER_CYCLES sets the number of runs (50 by default), TALO_WORKER_CYCLES_SEED the
// random choices (fixed by default, so that a failure repeats).

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/zcan_library.hpp"
#include "frontend/bridge_worker.hpp"
#include "frontend/settings.hpp"
#include "sim/zcan_sim_control.h"

namespace talo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class StopPoint { open, pairing, relaying, release };
constexpr std::string_view kPointNames[] = {"open", "pairing", "relaying", "release"};

std::uint64_t number_from_environment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::stoull(text);
}

std::size_t entries_in(const fs::path& directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// The entries of one run as they come, with waits for a line and for the end.
class Entries {
public:
    explicit Entries(std::shared_ptr<MessageQueue> queue) : queue_(std::move(queue)) {}

    // Takes entries until `done` holds for the last one or the time is up.
    template <typename Predicate>
    bool take_until(Predicate done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (auto entry = queue_->try_get()) {
                taken_.push_back(*entry);
                if (done(taken_.back())) {
                    return true;
                }
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
        return false;
    }

    bool take_line(std::string_view part, std::chrono::milliseconds timeout) {
        return take_until(
            [&](const WorkerMessage& entry) {
                const auto* text = message_text(entry);
                return std::holds_alternative<StoppedEntry>(entry) ||
                       (text != nullptr && text->find(part) != std::string::npos);
            },
            timeout);
    }

    bool take_until_stopped(std::chrono::milliseconds timeout) {
        return take_until(
            [](const WorkerMessage& entry) { return std::holds_alternative<StoppedEntry>(entry); },
            timeout);
    }

    // Everything still queued, without waiting.
    void take_rest() {
        while (auto entry = queue_->try_get()) {
            taken_.push_back(*entry);
        }
    }

    int count(std::string_view kind) const {
        int n = 0;
        for (const auto& entry : taken_) {
            n += message_kind(entry) == kind;
        }
        return n;
    }

    std::string text() const {
        std::string lines;
        for (const auto& entry : taken_) {
            lines += "\n    " + std::string(message_kind(entry)) + ": ";
            if (const auto* line = message_text(entry)) {
                lines += *line;
            } else if (const auto* stopped = std::get_if<StoppedEntry>(&entry)) {
                lines += std::to_string(stopped->exit_code);
            }
        }
        return lines;
    }

    const std::vector<WorkerMessage>& taken() const { return taken_; }

private:
    std::shared_ptr<MessageQueue> queue_;
    std::vector<WorkerMessage> taken_;
};

class Box {
public:
    Box() : dll_(zcan::load_zlg_dll(fs::path(TALO_SIM_ZLG_DIR))) {}

    template <typename Function>
    Function get(const char* name) const {
        void* symbol = dll_.library->symbol(name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("virtual box lacks ") + name);
        }
        return std::bit_cast<Function>(symbol);
    }

    const zcan::ZcanLibrary& dll_;
    decltype(&talo_sim_reset) reset = get<decltype(reset)>("talo_sim_reset");
    decltype(&talo_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(set_telemetry_hz)>("talo_sim_set_telemetry_hz");
    decltype(&talo_sim_open_devices) open_devices =
        get<decltype(open_devices)>("talo_sim_open_devices");
    decltype(&talo_sim_open_channels) open_channels =
        get<decltype(open_channels)>("talo_sim_open_channels");
    decltype(&talo_sim_clear_logs) clear_logs = get<decltype(clear_logs)>("talo_sim_clear_logs");
};

UdpBridgeConfig window_config() {
    auto config = build_bridge_config(BridgeSettings{});
    config.udp_bind_host = "127.0.0.1";
    config.udp_bind_port = 0;
    config.verbose = false;
    config.bus.zlg_lib_dir = fs::path(TALO_SIM_ZLG_DIR);
    return config;
}

// Polls until `holds` or the time is up; the last answer.
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!holds()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerCycles, EveryStopEndsItsRunOnceAndLeavesNothingBehind) {
    const auto cycles = number_from_environment("TALO_WORKER_CYCLES", 50);
    const auto seed = number_from_environment("TALO_WORKER_CYCLES_SEED", 20261215);
    std::mt19937_64 random(seed);
    const Box box;
    box.reset();
    box.set_telemetry_hz(1000);  // the module streams, so that stops while relaying meet traffic

    const auto threads = [] { return entries_in("/proc/self/task"); };
    const auto descriptors = [] { return entries_in("/proc/self/fd"); };
    // A sanitizer may start a thread of its own with the first thread the test makes.
    std::thread([] {}).join();
    const auto threads_before = threads();
    const auto descriptors_before = descriptors();

    std::array<int, 4> stops_at{};
    for (std::uint64_t cycle = 0; cycle < cycles; ++cycle) {
        const auto point = static_cast<StopPoint>(random() % 4);
        stops_at[static_cast<std::size_t>(point)] += 1;
        SCOPED_TRACE("cycle " + std::to_string(cycle) + " of seed " + std::to_string(seed) +
                     ", stopped at " + std::string(kPointNames[static_cast<int>(point)]));
        auto queue = std::make_shared<MessageQueue>();
        Entries entries(queue);
        {
            BridgeWorker worker(window_config(), queue);
            worker.start();
            switch (point) {
                case StopPoint::open:
                    break;
                case StopPoint::pairing:
                    ASSERT_TRUE(entries.take_line("握手第 1 次", 10s)) << entries.text();
                    break;
                case StopPoint::relaying:
                    ASSERT_TRUE(entries.take_line("UDP 桥接已启动", 10s)) << entries.text();
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
                    break;
                case StopPoint::release:
                    ASSERT_TRUE(entries.take_line("UDP 桥接已启动", 10s)) << entries.text();
                    break;
            }
            worker.stop();
            if (point == StopPoint::release) {
                // Dropped while the module is being switched back to USB.
                ASSERT_TRUE(entries.take_line("收到停止请求", 10s)) << entries.text();
                worker.stop();
            } else if (random() % 2 == 0) {
                ASSERT_TRUE(entries.take_until_stopped(20s)) << entries.text();
            }
        }
        ASSERT_TRUE(entries.count("stopped") == 1 || entries.take_until_stopped(20s))
            << entries.text();
        // Once the worker thread is gone, whatever it put into the queue is there.
        ASSERT_TRUE(eventually([&] { return threads() <= threads_before; }, 10s))
            << threads() << " threads, " << threads_before << " before";
        entries.take_rest();

        EXPECT_EQ(entries.count("stopped"), 1) << entries.text();
        EXPECT_EQ(entries.count("error"), 0) << entries.text();
        EXPECT_EQ(entries.taken().back(), (WorkerMessage{StoppedEntry{0}})) << entries.text();
        EXPECT_EQ(box.open_devices(), 0U);
        EXPECT_EQ(box.open_channels(), 0U);
        EXPECT_LE(descriptors(), descriptors_before);
        box.clear_logs();
        if (HasFailure()) {
            return;
        }
    }
    std::printf("%llu cycles, stopped at open %d, pairing %d, relaying %d, release %d\n",
                static_cast<unsigned long long>(cycles), stops_at[0], stops_at[1], stops_at[2],
                stops_at[3]);
}

}  // namespace
}  // namespace talo
