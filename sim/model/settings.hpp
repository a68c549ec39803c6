#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What the bench is told to do: the environment's word, which the control functions can
// override.
namespace talo::sim {

enum class HandshakeAnswer { accept, refuse, silent };

inline constexpr unsigned kMaxTelemetryHz = 10'000;
// How long the modules stay without power in the environment's power cycle.
inline constexpr unsigned kPowerCycleOffMs = 500;
// An away time this long (0xFFFFFFFF ms) lasts until reset.
inline constexpr unsigned kAwayForever = 0xFFFF'FFFF;
// The box's transmit queue, per channel, while the bus has a speed.
inline constexpr unsigned kDefaultTxQueueFrames = 128;
inline constexpr unsigned kMaxTxQueueFrames = 65'536;
inline constexpr unsigned kMaxCallUs = 1'000'000;

// The module on a channel, and whether it is there: read at every open (ZCAN_OpenDevice for the
// device's channels, CAN_InitializeFD for the channel).
struct BoxSettings {
    unsigned module_id = 1;
    HandshakeAnswer handshake = HandshakeAnswer::accept;
    unsigned telemetry_hz = 50;
    unsigned can_num = 2;
    // No module on the bus: nothing answers, nothing acknowledges what the host sends.
    bool nobody_on_bus = false;
};

// The bench's plan: its faults and the bus's speed, read at the first open since load or reset.
// Each time counts from that first open (a device index's own first open for its cable, a
// channel's first start for its bus-off) and strikes once until reset.
struct BenchPlan {
    std::optional<unsigned> unplug_after_ms;  // the device goes off line this long after its open
    // How long an unplugged device stays away; absent or kAwayForever: until reset.
    std::optional<unsigned> away_ms;
    std::optional<unsigned> bus_off_after_ms;
    std::optional<unsigned> module_ready_after_ms;
    // Every module loses power this long after the first open, for kPowerCycleOffMs, and comes
    // back on USB.
    std::optional<unsigned> power_cycle_after_ms;
    // The bus has a speed: frames wait in the box's transmit queue and take their bit time.
    bool bus_timing = false;
    std::size_t tx_queue_frames = kDefaultTxQueueFrames;
    std::string bus_log_path;  // empty: no bus log
};

// TALO_SIM_MODULE_ID, TALO_SIM_HANDSHAKE, TALO_SIM_TELEMETRY_HZ, TALO_SIM_CAN_NUM and
// TALO_SIM_NOBODY_ON_BUS (1 or 0); a missing or unreadable variable keeps its default.
BoxSettings settings_from_environment();

// TALO_SIM_UNPLUG_AFTER_MS, TALO_SIM_AWAY_MS, TALO_SIM_BUS_OFF_AFTER_MS,
// TALO_SIM_MODULE_READY_AFTER_MS, TALO_SIM_POWER_CYCLE_AFTER_MS, TALO_SIM_BUS_TIMING (also on
// with TALO_SIM_CALL_US above 0), TALO_SIM_TX_QUEUE_FRAMES and TALO_SIM_BUS_LOG_FILE.
BenchPlan plan_from_environment();

// TALO_SIM_CALL_US: how long every vendor call holds its caller, 0..1000000 µs; 0 when unset.
unsigned call_us_from_environment();

// TALO_SIM_CALL_LOG_FILE: the file the call log is copied to; empty when unset.
std::string call_log_path_from_environment();

struct SettingOverrides {
    std::optional<unsigned> module_id;
    std::optional<HandshakeAnswer> handshake;
    std::optional<unsigned> telemetry_hz;
    std::optional<unsigned> can_num;
    std::optional<bool> nobody_on_bus;

    BoxSettings applied_to(BoxSettings settings) const;
};

}  // namespace talo::sim
