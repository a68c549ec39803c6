// One-way latency added by the bridge pump, against the machine's own floor: a raw loopback UDP
// ping-pong between two sockets of this process. Measured with an adapter that signals waiting
// frames (a wait handle, as PCAN-Basic's receive event) and with one that can only be polled (as
// the ZCAN drivers), back to back and, for the frames from the bus, after a second of silence.
//   talo_pump_latency [samples] [silent samples]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bridge/pump.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using talo::Bytes;
using talo::platform::UdpEndpoint;
using talo::platform::UdpSocket;

struct Summary {
    double median_us;
    double p99_us;
};

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void wait_readable(UdpSocket& socket) {
    while (!socket.readable()) {
    }
}

// Half the round trip of one byte between two loopback sockets, both polled without pause.
Summary udp_floor(int samples) {
    UdpSocket a;
    UdpSocket b;
    a.bind("127.0.0.1", 0);
    b.bind("127.0.0.1", 0);
    a.set_non_blocking();
    b.set_non_blocking();
    const Bytes ping{1};
    Bytes buffer(16);
    UdpEndpoint sender;
    std::vector<double> one_way;
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        a.send_to(ping, b.local_address());
        wait_readable(b);
        b.receive_from(buffer, sender);
        b.send_to(ping, sender);
        wait_readable(a);
        a.receive_from(buffer, sender);
        one_way.push_back(micros(Clock::now() - start) / 2);
    }
    return summarise(one_way);
}

struct PumpUnderTest {
    explicit PumpUnderTest(bool signals) {
        module.set_signals_frames(signals);
        bridge.bind("127.0.0.1", 0);
        bridge.set_non_blocking();
        host.bind("127.0.0.1", 0);
        host.set_non_blocking();
        config.udp_peer_host = "127.0.0.1";
        config.udp_peer_port = host.local_address().port;
        adapter->open(config.bus);
        thread = std::thread([this] {
            talo::detail::BridgePump pump(bridge, *adapter, config,
                                          UdpEndpoint{"127.0.0.1", *config.udp_peer_port});
            pump.run([this] { return stop.load(); });
        });
    }
    ~PumpUnderTest() {
        stop.store(true);
        thread.join();
    }

    UdpSocket bridge;
    UdpSocket host;
    talo::testing::MemoryModule module;
    std::unique_ptr<talo::CanFdAdapter> adapter = module.make_adapter();
    talo::UdpBridgeConfig config;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// From a datagram sent by the host to its first CAN frame at the adapter.
Summary udp_to_can(PumpUnderTest& bridge, int samples) {
    const Bytes datagram(100, 0x42);
    const auto target = bridge.bridge.local_address();
    std::vector<double> latency;
    for (int i = 0; i < samples; ++i) {
        const auto before = bridge.module.sent_count();
        const auto start = Clock::now();
        bridge.host.send_to(datagram, target);
        while (bridge.module.sent_count() == before) {
        }
        latency.push_back(micros(Clock::now() - start));
        while (bridge.module.sent_count() < before + 3) {
        }
    }
    return summarise(latency);
}

// From a CAN frame completing an ANO PT V8 frame to its datagram at the host, each after `pause`.
Summary can_to_udp(PumpUnderTest& bridge, int samples,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    const Bytes frame = talo::testing::anopt_frame(0xF1, Bytes(20, 3));
    Bytes buffer(256);
    UdpEndpoint sender;
    std::vector<double> latency;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(pause);
        const auto start = Clock::now();
        bridge.module.push_rx(talo::CanFdFrame(0x790, frame));
        wait_readable(bridge.host);
        bridge.host.receive_from(buffer, sender);
        latency.push_back(micros(Clock::now() - start));
    }
    return summarise(latency);
}

void report(const char* name, Summary value, Summary floor) {
    std::printf("%-44s median %8.1f us (%5.1fx floor)   p99 %8.1f us (%5.1fx floor)\n", name,
                value.median_us, value.median_us / floor.median_us, value.p99_us,
                value.p99_us / floor.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int silent_samples = argc > 2 ? std::atoi(argv[2]) : 5;
    const Summary floor = udp_floor(samples);
    report("loopback UDP one-way (floor)", floor, floor);
    for (const bool signals : {true, false}) {
        PumpUnderTest bridge(signals);
        const char* kind = signals ? "adapter signals" : "adapter polled";
        const Summary to_can = udp_to_can(bridge, samples);
        const Summary to_udp = can_to_udp(bridge, samples);
        std::printf("%s:\n", kind);
        report("  datagram -> first CAN frame", to_can, floor);
        report("  CAN frame -> datagram, back to back", to_udp, floor);
        if (!signals && silent_samples > 0) {
            const Summary after_silence =
                can_to_udp(bridge, silent_samples, std::chrono::milliseconds(1000));
            std::printf(
                "  CAN frame -> datagram after 1 s of silence: median %.0f us, worst %.0f us "
                "(%d samples)\n",
                after_silence.median_us, after_silence.p99_us, silent_samples);
        }
    }
    return 0;
}
