#include "transport/bus_load.hpp"

#include <array>
#include <cstddef>

#include "transport/payload_lengths.hpp"

namespace talo {

namespace {

constexpr std::int64_t kFallbackBitrate = 1'000'000;

// A run of equal bits on the wire: its value and length (1..4; the fifth equal bit is followed
// by a stuff bit of the other value, which starts a new run of one).
struct Run {
    bool level = false;
    int length = 0;
};

constexpr int push_bit(Run& run, bool bit) {
    if (run.length > 0 && bit == run.level) {
        run.length += 1;
        if (run.length == 5) {
            run.level = !bit;
            run.length = 1;
            return 1;
        }
        return 0;
    }
    run.level = bit;
    run.length = 1;
    return 0;
}

constexpr int state_of(const Run& run) {
    return (run.level ? 4 : 0) + run.length - 1;
}

constexpr Run run_of(int state) {
    return Run{.level = state >= 4, .length = state % 4 + 1};
}

// For each byte, what it does from each of the eight run states (level, length 1..4): the run
// it leaves in bits 3s..3s+2 and the stuff bits it adds (at most 2) in bits 24+2s..24+2s+1. The
// word to look up depends on the byte alone, so a payload's lookups do not wait on each other,
// only the shifts that pick the state's part do.
constexpr std::array<std::uint64_t, 256> make_byte_steps() {
    std::array<std::uint64_t, 256> steps{};
    for (int value = 0; value < 256; ++value) {
        std::uint64_t step = 0;
        for (int state = 0; state < 8; ++state) {
            Run run = run_of(state);
            int stuffed = 0;
            for (int bit = 7; bit >= 0; --bit) {
                stuffed += push_bit(run, ((value >> bit) & 1) != 0);
            }
            step |= static_cast<std::uint64_t>(state_of(run)) << (3 * state);
            step |= static_cast<std::uint64_t>(stuffed) << (24 + 2 * state);
        }
        steps[static_cast<std::size_t>(value)] = step;
    }
    return steps;
}

constexpr auto kByteSteps = make_byte_steps();

int push_bits(Run& run, std::uint32_t value, int count) {
    int stuffed = 0;
    for (int bit = count - 1; bit >= 0; --bit) {
        stuffed += push_bit(run, ((value >> bit) & 1U) != 0);
    }
    return stuffed;
}

int push_payload(Run& run, std::span<const std::uint8_t> payload) {
    int stuffed = 0;
    unsigned state = static_cast<unsigned>(state_of(run));
    for (const std::uint8_t byte : payload) {
        const std::uint64_t step = kByteSteps[byte];
        stuffed += static_cast<int>((step >> (24 + 2 * state)) & 3U);
        state = static_cast<unsigned>((step >> (3 * state)) & 7U);
    }
    run = run_of(static_cast<int>(state));
    return stuffed;
}

double bit_time(std::int64_t bitrate) {
    return 1.0 / static_cast<double>(bitrate > 0 ? bitrate : kFallbackBitrate);
}

}  // namespace

FrameBits frame_bits(std::uint32_t identifier, std::span<const std::uint8_t> payload, bool is_fd,
                     bool bitrate_switch) {
    // The fields go onto the wire in order, so each is pushed in a statement of its own.
    Run run;
    const std::uint32_t dlc = length_to_dlc(payload.size());
    // SOF (dominant) and the identifier.
    int stuffed = push_bit(run, false);
    stuffed += push_bits(run, identifier & 0x7FFU, 11);
    if (!is_fd) {
        // RTR, IDE, r0, the DLC, the payload; then the CRC and the 13 bits after it.
        stuffed += push_bits(run, 0, 3);
        stuffed += push_bits(run, dlc, 4);
        stuffed += push_payload(run, payload);
        return {.nominal = 34 + 8 * static_cast<int>(payload.size()) + stuffed + 13, .data = 0};
    }
    // RRS, IDE dominant; FDF recessive, res dominant, BRS.
    stuffed += push_bits(run, 0b00100U | (bitrate_switch ? 1U : 0U), 5);
    const int arbitration = 30 + stuffed;
    // ESI (error active: dominant), the DLC, the payload.
    int data_stuffed = push_bit(run, false);
    data_stuffed += push_bits(run, dlc, 4);
    data_stuffed += push_payload(run, payload);
    const bool long_crc = payload.size() > 16;
    const int data = 1 + 4 + 8 * static_cast<int>(payload.size()) + data_stuffed + 4 +
                     (long_crc ? 21 : 17) + (long_crc ? 7 : 6);
    if (!bitrate_switch) {
        return {.nominal = arbitration + data, .data = 0};
    }
    return {.nominal = arbitration, .data = data};
}

FrameTimer::FrameTimer(std::int64_t nominal_bitrate, std::int64_t data_bitrate)
    : nominal_bit_(bit_time(nominal_bitrate)), data_bit_(bit_time(data_bitrate)) {}

double FrameTimer::seconds(const CanFdFrame& frame) const {
    return seconds(frame.arbitration_id(), frame.data(), frame.is_fd(), frame.bitrate_switch());
}

double FrameTimer::seconds(std::uint32_t identifier, std::span<const std::uint8_t> payload,
                           bool is_fd, bool bitrate_switch) const {
    const FrameBits bits = frame_bits(identifier, payload, is_fd, bitrate_switch);
    return bits.nominal * nominal_bit_ + bits.data * data_bit_;
}

}  // namespace talo
