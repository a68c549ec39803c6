#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "protocol/anopt_v8.hpp"
#include "transport/can_frame.hpp"

namespace talo {
namespace {

constexpr std::size_t kStreamBytes = std::size_t{64} * 1024;
constexpr std::array<std::size_t, 8> kCanFdLengths{64, 48, 32, 24, 20, 16, 12, 8};

Bytes make_frame(std::mt19937& rng) {
    const auto n = static_cast<std::uint8_t>(rng() % ANOPTV8_FRAME_MAX_DATA_LEN);
    Bytes frame{ANOPTV8_FRAME_HEAD, 0x01, 0x02, 0x03, n, 0x00};
    for (std::size_t i = 0; i < n; ++i) {
        frame.push_back(static_cast<std::uint8_t>(rng()));
    }
    const auto checks = anopt_v8_checks(frame);
    frame.push_back(checks.sum);
    frame.push_back(checks.add);
    return frame;
}

// A stream cut the way it arrives: one CAN FD payload per piece.
struct Pieces {
    Bytes stream;
    std::vector<std::span<const std::uint8_t>> pieces;
};

Pieces cut_into_payloads(Bytes stream, std::mt19937& rng) {
    Pieces result{std::move(stream), {}};
    const std::span<const std::uint8_t> all(result.stream);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t length =
            std::min(kCanFdLengths[rng() % kCanFdLengths.size()], all.size() - at);
        result.pieces.push_back(all.subspan(at, length));
        at += length;
    }
    return result;
}

void run(benchmark::State& state, const Pieces& input) {
    AnoPtV8FrameParser parser(CANFD_MAX_PAYLOAD);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const auto piece : input.pieces) {
            parser.append(piece);
            while (const auto frame = parser.next()) {
                ++frames;
                benchmark::DoNotOptimize(frame->data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.stream.size()));
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Valid frames of mixed payload lengths (0..127), boundaries falling anywhere in a piece.
void BM_ValidFramesInCanFdPieces(benchmark::State& state) {
    std::mt19937 rng(1);
    Bytes stream;
    while (stream.size() < kStreamBytes) {
        const Bytes frame = make_frame(rng);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    run(state, cut_into_payloads(std::move(stream), rng));
}
BENCHMARK(BM_ValidFramesInCanFdPieces);

// Random bytes with a stray head byte about every sixteenth byte.
void BM_NoiseInCanFdPieces(benchmark::State& state) {
    std::mt19937 rng(2);
    Bytes stream(kStreamBytes);
    for (auto& b : stream) {
        b = rng() % 16 == 0 ? ANOPTV8_FRAME_HEAD : static_cast<std::uint8_t>(rng());
    }
    run(state, cut_into_payloads(std::move(stream), rng));
}
BENCHMARK(BM_NoiseInCanFdPieces);

// Hostile noise: a false head whose length field reads 127 at every sixth byte, head bytes with
// impossible lengths between them. Each such head waits for 135 bytes and checks 133 of them
// before the search moves on by one byte.
void BM_FalseHeadsOnly(benchmark::State& state) {
    std::mt19937 rng(3);
    Bytes stream(kStreamBytes, ANOPTV8_FRAME_HEAD);
    for (std::size_t i = 4; i < stream.size(); i += 6) {
        stream[i] = 0x7F;
        if (i + 1 < stream.size()) {
            stream[i + 1] = 0x00;
        }
    }
    run(state, cut_into_payloads(std::move(stream), rng));
}
BENCHMARK(BM_FalseHeadsOnly);

}  // namespace
}  // namespace talo
