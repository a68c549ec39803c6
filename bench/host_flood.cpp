// A host that floods the bridge port with 1 KB datagrams as fast as the socket takes them, while
// it counts the module's telemetry frames (ANO PT V8 functions 0x01 and 0xF1) that reach it.
// Prints the count over the measuring time, then floods on for `tail` seconds (during which the
// bridge can be stopped) and exits. Run it against a running bridge, e.g. bench/flood_stop.py.
//   talo_host_flood BRIDGE_PORT LISTEN_PORT SECONDS [TAIL_SECONDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/udp_socket.hpp"
#include "transport/can_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: talo_host_flood BRIDGE_PORT LISTEN_PORT SECONDS [TAIL_SECONDS]\n",
                   stderr);
        return 2;
    }
    const talo::platform::UdpEndpoint bridge{"127.0.0.1", std::atoi(argv[1])};
    const int listen_port = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const double tail = argc > 4 ? std::atof(argv[4]) : 2.0;

    std::atomic<bool> flooding{true};
    std::atomic<unsigned long long> sent{0};
    std::thread flood([&] {
        talo::platform::UdpSocket socket;
        socket.bind("127.0.0.1", 0);
        const talo::Bytes datagram(1024, 0x00);  // no ANO frame in it: the module answers nothing
        while (flooding) {
            try {
                socket.send_to(datagram, bridge);
                ++sent;
            } catch (const std::system_error&) {
                // The bridge's port closed or its buffer is full: keep pushing.
            }
        }
    });

    talo::platform::UdpSocket listener;
    listener.bind("127.0.0.1", listen_port);
    listener.set_non_blocking();
    talo::Bytes buffer(4096);
    talo::platform::UdpEndpoint from;
    unsigned long long telemetry = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (!listener.readable()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const std::size_t length = listener.receive_from(buffer, from);
        if (length > 6 && (buffer[3] == 0x01 || buffer[3] == 0xF1)) {
            ++telemetry;
        }
    }
    const unsigned long long sent_in_window = sent.load();
    std::printf(
        "telemetry frames at the host: %llu in %.1f s (%.0f/s); datagrams flooded: %llu "
        "(%.0f/s)\n",
        telemetry, seconds, static_cast<double>(telemetry) / seconds, sent_in_window,
        static_cast<double>(sent_in_window) / seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(tail));
    flooding = false;
    flood.join();
    return 0;
}
