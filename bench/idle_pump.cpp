// CPU time of a bridge pump left idle on the in-memory module (an adapter with a wait handle):
// no datagram, no frame. Prints CPU seconds per wall second of this process.
//   talo_idle_pump [SECONDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "bridge/pump.hpp"
#include "support/memory_module.hpp"

namespace {

double process_cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    talo::platform::UdpSocket bridge;
    bridge.bind("127.0.0.1", 0);
    bridge.set_non_blocking();
    talo::testing::MemoryModule module;
    auto adapter = module.make_adapter();
    talo::UdpBridgeConfig config;
    config.udp_peer_host = "127.0.0.1";
    adapter->open(config.bus);

    std::atomic<bool> stop{false};
    std::thread runner([&] {
        talo::detail::BridgePump pump(bridge, *adapter, config,
                                      talo::platform::UdpEndpoint{"127.0.0.1", 9});
        pump.run([&] { return stop.load(); });
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    stop = true;
    runner.join();
    std::printf("in-memory module: %.2f %% of a core (%.3f CPU s in %.1f s)\n", cpu / wall * 100,
                cpu, wall);
    return 0;
}
