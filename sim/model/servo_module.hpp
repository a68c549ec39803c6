#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ano_frame.hpp"
#include "protocol/anopt_v8.hpp"
#include "settings.hpp"

// The servo module on one channel's bus. It listens on 0x791, answers on 0x790, and keeps its
// debug channel on USB until a handshake moves it to CAN FD.
namespace talo::sim {

inline constexpr std::uint32_t kHostToModuleId = 0x791;
inline constexpr std::uint32_t kModuleToHostId = 0x790;

using Clock = std::chrono::steady_clock;

// One CAN FD frame the module puts on the bus, on kModuleToHostId with bit-rate switching.
struct ModuleFrame {
    Bytes data;
    Clock::time_point time;
};

class ServoModule {
public:
    // A frame the host sent; returns the module's answers (handshake answer or check frames).
    std::vector<ModuleFrame> hear(std::uint32_t can_id, std::span<const std::uint8_t> data,
                                  const BoxSettings& settings, Clock::time_point now);
    // Telemetry that has fallen due by `now`, cut into CAN FD frames.
    std::vector<ModuleFrame> telemetry(const BoxSettings& settings, Clock::time_point now);
    // When the next telemetry frame falls due; nothing while no telemetry runs.
    std::optional<Clock::time_point> next_due(const BoxSettings& settings) const;
    // Telemetry starts afresh at the next call: nothing that fell due before is sent.
    void restart_telemetry() { schedule_hz_ = 0; }

    bool on_canfd() const { return on_canfd_; }

private:
    std::vector<ModuleFrame> handshake(std::uint8_t command, const BoxSettings& settings,
                                       Clock::time_point now);
    // Appends `stream` to `out` as CAN FD payloads of rotating sizes.
    void cut(const Bytes& stream, Clock::time_point time, std::vector<ModuleFrame>& out);

    bool on_canfd_ = false;
    AnoPtV8FrameParser from_host_;
    unsigned schedule_hz_ = 0;  // the rate next_due_ was planned for; 0 = not planned
    Clock::time_point next_due_{};
    std::uint64_t frame_count_ = 0;
    std::size_t chunk_turn_ = 0;
};

// The telemetry frame number `count` at `hz` frames per second.
Bytes telemetry_frame(std::uint64_t count, unsigned hz);

}  // namespace talo::sim
