// Throughput of the bridge pump in each direction, with the in-memory module behind it and real
// loopback UDP in front.
#include <benchmark/benchmark.h>

#include "bridge/pump.hpp"
#include "pump_loopback.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"

namespace talo {
namespace {

// Datagrams of `range(0)` bytes from the host, drained by the pump and cut into CAN FD frames.
void BM_PumpUdpToCan(benchmark::State& state) {
    bench::PumpLoopback loop;
    auto pump = loop.pump();
    const Bytes datagram(static_cast<std::size_t>(state.range(0)), 0x5A);
    const auto target = loop.bridge.local_address();
    constexpr int kBatch = 64;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            loop.host.send_to(datagram, target);
        }
        while (pump.service_udp()) {  // a pass takes a bounded batch: drain them all
        }
        state.PauseTiming();
        loop.module.clear_sent();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["can_frames_per_s"] = benchmark::Counter(
        static_cast<double>(pump.stats().can_tx_frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PumpUdpToCan)->Arg(16)->Arg(100)->Arg(1024);

// CAN FD frames of 64 bytes carrying ANO PT V8 frames across their boundaries, reassembled and
// sent to the host one datagram per frame.
void BM_PumpCanToUdp(benchmark::State& state) {
    bench::PumpLoopback loop;
    auto pump = loop.pump();
    Bytes stream;
    for (int i = 0; i < 64; ++i) {
        const auto frame = testing::anopt_frame(0xF1, Bytes(static_cast<std::size_t>(i % 50), 7));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const std::size_t frames_per_batch = (stream.size() + 63) / 64;
    for (auto _ : state) {
        state.PauseTiming();
        loop.module.push_stream(stream, 64);
        state.ResumeTiming();
        for (std::size_t i = 0; i < frames_per_batch; ++i) {
            pump.service_can();
        }
        state.PauseTiming();
        loop.drain_host();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames_per_batch));
    state.counters["datagrams_per_s"] = benchmark::Counter(
        static_cast<double>(pump.stats().udp_tx_packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PumpCanToUdp);

}  // namespace
}  // namespace talo
