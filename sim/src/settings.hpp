#pragma once

#include <optional>
#include <string>

// What the box and its module are told to do: the environment's word, which the control
// functions can override.
namespace talo::sim {

enum class HandshakeAnswer { accept, refuse, silent };

inline constexpr unsigned kMaxTelemetryHz = 10'000;
// How long the modules stay without power in the environment's power cycle.
inline constexpr unsigned kPowerCycleOffMs = 500;

struct BoxSettings {
    unsigned module_id = 1;
    HandshakeAnswer handshake = HandshakeAnswer::accept;
    unsigned telemetry_hz = 50;
    unsigned can_num = 2;
    std::optional<unsigned> unplug_after_ms;  // the device goes off line this long after its open
    // With unplug_after_ms: the device comes back this long after it went, and goes only once,
    // counted from the first open of its index.
    std::optional<unsigned> away_ms;
    // A channel goes bus-off this long after its first start.
    std::optional<unsigned> bus_off_after_ms;
    // Modules answer nothing until this long after the first open.
    std::optional<unsigned> module_ready_after_ms;
    // Every module loses power this long after the first open, for kPowerCycleOffMs, and comes
    // back on USB.
    std::optional<unsigned> power_cycle_after_ms;
    // No module on the bus: nothing answers, nothing acknowledges what the host sends.
    bool nobody_on_bus = false;
};

// TALO_SIM_MODULE_ID, TALO_SIM_HANDSHAKE, TALO_SIM_TELEMETRY_HZ, TALO_SIM_CAN_NUM,
// TALO_SIM_UNPLUG_AFTER_MS, TALO_SIM_AWAY_MS, TALO_SIM_BUS_OFF_AFTER_MS,
// TALO_SIM_MODULE_READY_AFTER_MS, TALO_SIM_POWER_CYCLE_AFTER_MS and TALO_SIM_NOBODY_ON_BUS (1 or
// 0); a missing or unreadable variable keeps its default.
BoxSettings settings_from_environment();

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
