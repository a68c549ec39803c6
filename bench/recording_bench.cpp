// Throughput of the bridge pump with a traffic recording beside it (second argument 1) and
// without (0), in each direction, as the bridge run wires it: the adapter wrapped so that every
// frame on the debug channel is recorded, the pump handing over every datagram.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bridge/pump.hpp"
#include "bridge/recording_adapter.hpp"
#include "bridge/traffic_recorder.hpp"
#include "pump_loopback.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;

// A loopback bridge on the in-memory module, recording into a file of its own when asked to.
// Lines the recorder logs (a drop, a failed write) are printed: a figure made while records were
// dropped would flatter the recording.
class RecordedLoopback {
public:
    explicit RecordedLoopback(bool record) {
        bench::bind_loopback(bridge_, host, config_);
        config_.log_handler = [](const std::string& line) {
            std::fprintf(stderr, "recording: %s\n", line.c_str());
        };
        if (record) {
            file_ = fs::temp_directory_path() /
                    ("talo-recording-bench-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                     ".pcapng");
            recorder_.emplace(*file_, config_);
            recording_.emplace(*inner_, *recorder_, config_);
        }
        adapter().open(config_.bus);
        pump_.emplace(bridge_, adapter(), config_,
                      platform::UdpEndpoint{"127.0.0.1", *config_.udp_peer_port});
        if (recorder_) {
            pump_->record_to(*recorder_);
        }
    }
    ~RecordedLoopback() {
        pump_.reset();
        if (recorder_) {
            recorder_->close();
            std::error_code ignored;
            fs::remove(*file_, ignored);
        }
    }
    RecordedLoopback(const RecordedLoopback&) = delete;
    RecordedLoopback& operator=(const RecordedLoopback&) = delete;

    detail::BridgePump& pump() { return *pump_; }
    platform::UdpEndpoint bridge_address() const { return bridge_.local_address(); }

    testing::MemoryModule module;
    platform::UdpSocket host;

private:
    CanFdAdapterLike& adapter() {
        return recording_ ? static_cast<CanFdAdapterLike&>(*recording_) : *inner_;
    }

    platform::UdpSocket bridge_;
    UdpBridgeConfig config_;
    std::unique_ptr<CanFdAdapter> inner_ = module.make_adapter();
    std::optional<fs::path> file_;
    std::optional<TrafficRecorder> recorder_;
    std::optional<RecordingAdapter> recording_;
    std::optional<detail::BridgePump> pump_;
};

// Datagrams of `range(0)` bytes from the host, drained by the pump and cut into CAN FD frames.
void BM_RecordedPumpUdpToCan(benchmark::State& state) {
    RecordedLoopback loop(state.range(1) != 0);
    const Bytes datagram(static_cast<std::size_t>(state.range(0)), 0x5A);
    const auto target = loop.bridge_address();
    constexpr int kBatch = 64;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            loop.host.send_to(datagram, target);
        }
        while (loop.pump().service_udp()) {
        }
        state.PauseTiming();
        loop.module.clear_sent();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RecordedPumpUdpToCan)->ArgsProduct({{16, 100, 1024}, {0, 1}});

// CAN FD frames of 64 bytes carrying ANO PT V8 frames across their boundaries, reassembled and
// sent to the host one datagram per frame.
void BM_RecordedPumpCanToUdp(benchmark::State& state) {
    RecordedLoopback loop(state.range(0) != 0);
    Bytes stream;
    for (int i = 0; i < 64; ++i) {
        const auto frame = testing::anopt_frame(0xF1, Bytes(static_cast<std::size_t>(i % 50), 7));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const std::size_t frames_per_batch = (stream.size() + 63) / 64;
    Bytes sink(4096);
    for (auto _ : state) {
        state.PauseTiming();
        loop.module.push_stream(stream, 64);
        state.ResumeTiming();
        for (std::size_t i = 0; i < frames_per_batch; ++i) {
            loop.pump().service_can();
        }
        state.PauseTiming();
        platform::UdpEndpoint sender;
        while (loop.host.readable()) {
            loop.host.receive_from(sink, sender);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames_per_batch));
}
BENCHMARK(BM_RecordedPumpCanToUdp)->Arg(0)->Arg(1);

}  // namespace
}  // namespace talo
