/*
 * Plays the module's end of the bus: hear() reacts to a host frame, and telemetry() catches up on
 * the frames that fell due since its last call. Until a handshake is accepted for CAN FD,
 * handshakes are all that hear() answers and telemetry() yields nothing. Check answers and
 * telemetry are built as byte streams and split by cut(), which shares one rotation of sizes
 * between them, so the order of calls affects how either is split.
 */
#include "servo_module.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace talo::sim {

namespace {

constexpr std::uint8_t kHandshakeHead = 0xAB;
constexpr std::uint8_t kHandshakeTail = 0xFB;
constexpr std::uint8_t kAcceptBase = 0x80;
constexpr std::uint8_t kRefuseBase = 0xC0;
constexpr std::uint8_t kCommandCanFd = 1;

constexpr std::uint8_t kCheckFunction = 0x00;
constexpr std::uint8_t kInertialFunction = 0x01;
constexpr std::uint8_t kUserFunction = 0xF1;
constexpr unsigned kFramesPerCycle = 10;  // one inertial frame, then user frames
constexpr double kSinePeriodSeconds = 2.0;

// The payload sizes the stream is cut into, in turn; all are CAN FD lengths.
constexpr std::array<std::size_t, 8> kChunkSizes{64, 48, 32, 24, 20, 16, 12, 8};

const auto kMaxBacklog = std::chrono::seconds(1);

// Low byte first: 300, which is 0x012C, goes out as 2C 01.
void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The rounded value must fit in 16 signed bits. Negative values go out in two's complement: -200
// becomes 0xFF38, sent as 38 FF.
void put_i16(Bytes& out, double value) {
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))));
}

void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// The largest CAN FD payload size of at most `limit` bytes, or `limit` itself below 8.
std::size_t chunk_size(std::size_t limit) {
    // The sizes descend, so the first that fits is the largest: a limit of 30 gives 24.
    for (const auto size : kChunkSizes) {
        if (size <= limit) {
            return size;
        }
    }
    return limit;
}

}  // namespace

// Depends on nothing but its arguments. At 50 Hz, frame 25 lies at 0.5 s, a quarter of the sine
// period, so the sine is 1; as 25 is no multiple of 10, it is a user frame with 1000, 1.0 and 25.
Bytes telemetry_frame(std::uint64_t count, unsigned hz) {
    const double seconds = static_cast<double>(count) / static_cast<double>(std::max(hz, 1U));
    const double angle = 2.0 * std::numbers::pi * seconds / kSinePeriodSeconds;
    const double sine = std::sin(angle);
    const double cosine = std::cos(angle);
    Bytes payload;
    if (count % kFramesPerCycle == 0) {
        put_i16(payload, 1000.0 * sine);    // acceleration X
        put_i16(payload, 1000.0 * cosine);  // acceleration Y
        put_i16(payload, 4096.0);           // acceleration Z: 1 g at rest
        put_i16(payload, 200.0 * cosine);   // rotation rate X
        put_i16(payload, -200.0 * sine);    // rotation rate Y
        put_i16(payload, 0.0);              // rotation rate Z
        payload.push_back(0);               // status: steady
        return make_ano_frame(kInertialFunction, payload);
    }
    put_i16(payload, 1000.0 * sine);
    put_u32(payload, std::bit_cast<std::uint32_t>(static_cast<float>(sine)));
    // The counter keeps its low 32 bits and starts again from 0 after 4294967295.
    put_u32(payload, static_cast<std::uint32_t>(count));
    return make_ano_frame(kUserFunction, payload);
}

std::vector<ModuleFrame> ServoModule::hear(std::uint32_t can_id, std::span<const std::uint8_t> data,
                                           const BoxSettings& settings, Clock::time_point now) {
    if (can_id != kHostToModuleId) {
        return {};
    }
    // Tested before on_canfd_, since a handshake has to be heard while the debug channel is still
    // on USB. Such a frame never reaches the parser, even when it names another module.
    if (data.size() == 4 && data[0] == kHandshakeHead && data[3] == kHandshakeTail &&
        data[1] <= kCommandCanFd) {
        if (data[2] != settings.module_id) {
            return {};
        }
        return handshake(data[1], settings, now);
    }
    if (!on_canfd_) {
        return {};
    }
    Bytes answers;
    // The parser is a member, so its state carries over from one host payload to the next; one
    // payload can complete several frames or none.
    from_host_.append(data);
    while (const auto next = from_host_.next()) {
        const std::span<const std::uint8_t> frame = *next;
        // What remains without head and check bytes is the payload length. The answer carries byte
        // 3 of the frame and the two bytes that follow its payload.
        const auto length = frame.size() - ANOPTV8_FRAME_HEAD_LEN - ANOPTV8_CHECK_LEN;
        const std::array<std::uint8_t, 3> check{frame[3], frame[ANOPTV8_FRAME_HEAD_LEN + length],
                                                frame[ANOPTV8_FRAME_HEAD_LEN + length + 1]};
        const auto answer = make_ano_frame(kCheckFunction, check);
        answers.insert(answers.end(), answer.begin(), answer.end());
    }
    std::vector<ModuleFrame> out;
    cut(answers, now, out);
    return out;
}

std::vector<ModuleFrame> ServoModule::handshake(std::uint8_t command, const BoxSettings& settings,
                                                Clock::time_point now) {
    std::uint8_t base = kAcceptBase;
    switch (settings.handshake) {
        case HandshakeAnswer::silent:
            return {};
        case HandshakeAnswer::refuse:
            // A refusal changes only the answer; the module stays on whichever channel it was.
            base = kRefuseBase;
            break;
        case HandshakeAnswer::accept:
            // Only the move from USB to CAN FD starts afresh. A repeated handshake leaves the
            // parser and the telemetry schedule as they are.
            if (!on_canfd_ && command == kCommandCanFd) {
                from_host_ = AnoPtV8FrameParser{};
                restart_telemetry();
            }
            on_canfd_ = command == kCommandCanFd;
            break;
    }
    const auto module_id = static_cast<std::uint8_t>(settings.module_id);
    // The base marks the outcome and the low bit repeats the command: command 1 is answered with
    // 0x81 when accepted and 0xC1 when refused.
    return {ModuleFrame{
        Bytes{kHandshakeHead, static_cast<std::uint8_t>(command | base), module_id, kHandshakeTail},
        now}};
}

std::vector<ModuleFrame> ServoModule::telemetry(const BoxSettings& settings,
                                                Clock::time_point now) {
    std::vector<ModuleFrame> out;
    const unsigned hz = std::min(settings.telemetry_hz, kMaxTelemetryHz);
    if (!on_canfd_ || hz == 0) {
        return out;
    }
    // A new rate, or the 0 left by restart_telemetry(), makes the first frame due at once.
    if (schedule_hz_ != hz) {
        schedule_hz_ = hz;
        next_due_ = now;
    }
    // After a gap of more than a second the missed frames are skipped, not sent in one burst.
    if (now - next_due_ > kMaxBacklog) {
        next_due_ = now;
    }
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz;
    Bytes stream;
    Clock::time_point last_due{};
    // At 50 Hz the period is 20 ms. With next_due_ at 0 and `now` at 50 ms, frames fall due at 0,
    // 20 and 40 ms; next_due_ ends at 60 ms, and every piece of the stream is stamped 40 ms.
    while (next_due_ <= now) {
        const auto frame = telemetry_frame(frame_count_++, hz);
        stream.insert(stream.end(), frame.begin(), frame.end());
        last_due = next_due_;
        next_due_ += period;
    }
    cut(stream, last_due, out);
    return out;
}

std::optional<Clock::time_point> ServoModule::next_due(const BoxSettings& settings) const {
    if (!on_canfd_ || settings.telemetry_hz == 0) {
        return std::nullopt;
    }
    // The limit must match the one in telemetry(). Without it, a setting above kMaxTelemetryHz
    // would never equal schedule_hz_ and telemetry would seem due all the time.
    if (schedule_hz_ != std::min(settings.telemetry_hz, kMaxTelemetryHz)) {
        return Clock::time_point{};  // starts at once
    }
    return next_due_;
}

// Ignores the borders between the frames in the stream, so a payload can end in the middle of one.
// With chunk_turn_ at 1, 100 bytes become 48, 32 and 20: the last turn allows 24, but only 20
// bytes are left.
void ServoModule::cut(const Bytes& stream, Clock::time_point time, std::vector<ModuleFrame>& out) {
    std::size_t offset = 0;
    while (offset < stream.size()) {
        const auto turn_limit = kChunkSizes[chunk_turn_ % kChunkSizes.size()];
        ++chunk_turn_;
        const auto size = chunk_size(std::min(turn_limit, stream.size() - offset));
        const auto first = stream.begin() + static_cast<std::ptrdiff_t>(offset);
        out.push_back(ModuleFrame{Bytes(first, first + static_cast<std::ptrdiff_t>(size)), time});
        offset += size;
    }
}

}  // namespace talo::sim
