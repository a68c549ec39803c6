// A bridge with reconnect on, on the virtual ZLG box in this process, whose cable is pulled and
// put back: the processor time of the whole process while the run waits for the box, and the
// time from the box's return to the first telemetry frame that reaches the host again.
//   talo_reconnect_bench [REPLUGS] [WAIT_SECONDS]      e.g. talo_reconnect_bench 10 10
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapters/zcan_library.hpp"
#include "bridge/bridge_run.hpp"
#include "bridge/reconnect.hpp"
#include "frontend/settings.hpp"
#include "platform/udp_socket.hpp"
#include "zcan_sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Seconds = std::chrono::duration<double>;

// Looks up an export of the loaded library by name and casts it to `Function`. Nothing checks the
// cast, so callers take the type with `decltype` from the declaration of the same name. A missing
// export ends the program with status 2.
template <typename Function>
Function control(const talo::zcan::ZcanLibrary& library, const char* name) {
    void* symbol = library.library->symbol(name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "the virtual box has no %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Function>(symbol);
}

// The run's log lines, counted by their first words.
class Lines {
public:
    // Runs on the bridge's side through the log handler while main counts, hence the lock.
    void add(const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // Takes the mutex itself, so it must not be called with the mutex already held.
    std::size_t count(const std::string& prefix) {
        const std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(),
                          [&](const auto& line) { return line.starts_with(prefix); }));
    }
    // Waits until `count(prefix)` reaches `wanted`; false after 30 s.
    bool wait_for(const std::string& prefix, std::size_t wanted) {
        // The count covers every line since the start, so a caller waiting for a new line passes
        // the old count plus one. The sleep between looks is outside the lock, which lets `add`
        // get in.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (count(prefix) < wanted) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Throws away every datagram already queued, until the socket has nothing more to read.
void drain(talo::platform::UdpSocket& socket, talo::Bytes& buffer) {
    talo::platform::UdpEndpoint sender;
    while (socket.readable()) {
        socket.receive_from(buffer, sender);
    }
}

// `std::exit` does not unwind main, so the future of the running bridge is not destroyed here; its
// destructor would block until the bridge ended.
[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "gave up: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int replugs = argc > 1 ? std::atoi(argv[1]) : 10;
    const double wait_seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const std::filesystem::path box_dir = TALO_BENCH_ZLG_DIR;

    const auto& library = talo::zcan::load_zlg_dll(box_dir);
    const auto unplug = control<decltype(&talo_sim_unplug)>(library, "talo_sim_unplug");
    const auto replug = control<decltype(&talo_sim_replug)>(library, "talo_sim_replug");
    // At 1000 Hz a telemetry frame is due about every millisecond, so waiting for the next one
    // adds little to the measured times.
    control<decltype(&talo_sim_set_telemetry_hz)>(library, "talo_sim_set_telemetry_hz")(1000);

    talo::platform::UdpSocket host;
    // Port 0 lets the system choose; the bind comes before the configuration, which needs the
    // chosen port as its peer.
    host.bind("127.0.0.1", 0);
    host.set_non_blocking();
    talo::Bytes buffer(4096);

    Lines lines;
    auto config = talo::build_bridge_config(talo::BridgeSettings{});
    config.bus.zlg_lib_dir = box_dir;
    config.udp_bind_host = "127.0.0.1";
    config.udp_bind_port = 0;
    config.udp_peer_port = host.local_address().port;
    config.reconnect = true;
    config.stop_event = std::make_shared<talo::EventFlag>();
    config.log_handler = [&lines](const std::string& line) { lines.add(line); };
    // The run uses `config` and `lines` by reference; both are declared earlier and so outlive the
    // future. Without `std::launch::async` the run could be deferred until `get()`, and the waits
    // below would time out.
    auto run = std::async(std::launch::async, [&config] { return talo::run_udp_bridge(config); });

    const std::string waiting(talo::RECONNECT_WAITING_LINE);
    const std::string resumed(talo::RECONNECT_RESUMED_PREFIX);
    if (!lines.wait_for("UDP 桥接已启动", 1)) {
        give_up("the bridge did not start");
    }

    // Processor time while the box is away, after the first attempts.
    unplug(0);
    if (!lines.wait_for(waiting, 1)) {
        give_up("the lost box was not noticed");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::clock_t cpu_before = std::clock();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(Seconds(wait_seconds));
    // For example, 0.05 CPU s over 10 s of wall time prints as 0.50 % of a core.
    const double cpu = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    const double wall = Seconds(Clock::now() - wall_before).count();
    std::printf("waiting for the box: %.2f %% of a core (%.3f CPU s in %.1f s)\n",
                cpu / wall * 100.0, cpu, wall);
    replug(0);
    if (!lines.wait_for(resumed, 1)) {
        give_up("the bridge did not resume");
    }

    // The box comes back at a random moment of the once-a-second attempts.
    std::mt19937 random(12345);
    // The range is one second wide, a whole period of the attempts, so the return can fall
    // anywhere between two of them. The fixed seed repeats the same sequence on each run.
    std::uniform_int_distribution<int> away_ms(1200, 2200);
    std::vector<double> latencies;
    for (int i = 0; i < replugs; ++i) {
        // Counted before the cable is pulled: with one waiting line already logged, only a second
        // one shows that this loss was noticed.
        const std::size_t waits = lines.count(waiting);
        unplug(0);
        if (!lines.wait_for(waiting, waits + 1)) {
            give_up("the lost box was not noticed");
        }
        std::this_thread::sleep_for(milliseconds(away_ms(random)));
        // Telemetry left from before the loss would otherwise end the wait below at once.
        drain(host, buffer);
        replug(0);
        const auto back = Clock::now();
        // Any datagram ends the wait, and it stays unread until the next drain. Looking every 200
        // µs can add about 0.2 ms to the figure.
        while (!host.readable()) {
            if (Clock::now() - back > std::chrono::seconds(30)) {
                give_up("no telemetry after the box came back");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        latencies.push_back(Seconds(Clock::now() - back).count());
        std::printf("replug %d: first telemetry after %.3f s\n", i + 1, latencies.back());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        const std::size_t n = latencies.size();
        // With 10 samples this is the mean of indices 4 and 5; with 5 it is index 2.
        const double median =
            n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2.0;
        std::printf("box back to first telemetry: median %.3f s of %zu (min %.3f, max %.3f)\n",
                    median, n, latencies.front(), latencies.back());
    }

    // The event must be set before `get()`, which blocks until the run returns and rethrows what
    // it threw.
    config.stop_event->set();
    return run.get() == 0 ? 0 : 1;
}
