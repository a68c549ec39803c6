// The cost of one look at the system's socket table for Vantorel's port, as the bridge makes it
// once a second: with a receiver bound there and with nobody, each with `range(0)` other sockets
// in the table.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/udp_port_table.hpp"

namespace talo {
namespace {

struct Table {
    explicit Table(std::int64_t others) : sockets(static_cast<std::size_t>(others)) {
        for (platform::UdpSocket& socket : sockets) {
            socket.bind("127.0.0.1", 0);
        }
        bridge.bind("127.0.0.1", 0);
        target.bind("127.0.0.1", 0);
    }

    std::vector<platform::UdpSocket> sockets;
    platform::UdpSocket bridge;
    platform::UdpSocket target;
};

void look(benchmark::State& state, bool receiver_bound) {
    Table table(state.range(0));
    const platform::UdpEndpoint own = table.bridge.local_address();
    const platform::UdpEndpoint target = table.target.local_address();
    if (!receiver_bound) {
        table.target.close();
    }
    const auto expected =
        receiver_bound ? platform::UdpReceiverKind::receiving : platform::UdpReceiverKind::nobody;
    for (auto _ : state) {
        const platform::UdpReceiverLook found = platform::look_for_udp_receiver(target, own);
        if (found.kind != expected) {
            state.SkipWithError("the look did not find what is bound");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
}

void BM_UdpLookWithReceiver(benchmark::State& state) {
    look(state, true);
}

void BM_UdpLookWithNobody(benchmark::State& state) {
    look(state, false);
}

BENCHMARK(BM_UdpLookWithReceiver)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdpLookWithNobody)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talo
