/*
 * Reads the environment into the settings and the plan, and lays the control functions' overrides
 * over the settings. The helpers return nothing for a variable that is unset or does not parse,
 * and the callers then choose the default, so a bad value raises no error. Nothing is cached: each
 * call reads the variables again.
 */
#include "settings.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace talo::sim {

namespace {

// The view points into the environment's own storage, so it has to be parsed or copied before the
// variable changes. A variable set to nothing gives an empty view, not an absent one.
std::optional<std::string_view> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

// A whole decimal number within [low, high], surrounding blanks allowed.
std::optional<unsigned> number_in(const char* name, unsigned low, unsigned high) {
    auto text = variable(name);
    if (!text) {
        return std::nullopt;
    }
    const auto first = text->find_first_not_of(" \t");
    const auto last = text->find_last_not_of(" \t");
    // Text that is empty or all blanks has no first character to keep; this has to be ruled out
    // before substr().
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto digits = text->substr(first, last - first + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so the end has to be checked too:
    // \" 50 \" gives 50, but \"50Hz\" gives nothing. A sign or a number too large for unsigned is
    // an error.
    if (error != std::errc{} || end != digits.data() + digits.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<HandshakeAnswer> handshake_answer(const char* name) {
    const auto text = variable(name);
    // An absent optional equals none of the words. The comparison is exact, so \"Accept\" gives
    // nothing.
    if (text == "accept") {
        return HandshakeAnswer::accept;
    }
    if (text == "refuse") {
        return HandshakeAnswer::refuse;
    }
    if (text == "silent") {
        return HandshakeAnswer::silent;
    }
    return std::nullopt;
}

// A time in milliseconds, 0..4294967295.
std::optional<unsigned> milliseconds(const char* name) {
    return number_in(name, 0, std::numeric_limits<unsigned>::max());
}

}  // namespace

BoxSettings settings_from_environment() {
    const BoxSettings defaults;
    // Values out of range are not clamped: a module id of 200 falls back to 1, not to 127.
    return BoxSettings{
        .module_id = number_in("TALO_SIM_MODULE_ID", 1, 127).value_or(defaults.module_id),
        .handshake = handshake_answer("TALO_SIM_HANDSHAKE").value_or(defaults.handshake),
        .telemetry_hz =
            number_in("TALO_SIM_TELEMETRY_HZ", 0, kMaxTelemetryHz).value_or(defaults.telemetry_hz),
        .can_num = number_in("TALO_SIM_CAN_NUM", 0, 255).value_or(defaults.can_num),
        .nobody_on_bus = number_in("TALO_SIM_NOBODY_ON_BUS", 0, 1).value_or(0) == 1,
    };
}

BenchPlan plan_from_environment() {
    // The delays stay optional because 0 has a meaning of its own: an unplug delay of 0 strikes
    // right after the open, an absent one never.
    return BenchPlan{
        .unplug_after_ms = milliseconds("TALO_SIM_UNPLUG_AFTER_MS"),
        .away_ms = milliseconds("TALO_SIM_AWAY_MS"),
        .bus_off_after_ms = milliseconds("TALO_SIM_BUS_OFF_AFTER_MS"),
        .module_ready_after_ms = milliseconds("TALO_SIM_MODULE_READY_AFTER_MS"),
        .power_cycle_after_ms = milliseconds("TALO_SIM_POWER_CYCLE_AFTER_MS"),
        .bus_timing = number_in("TALO_SIM_BUS_TIMING", 0, 1).value_or(0) == 1 ||
                      call_us_from_environment() > 0,
        .tx_queue_frames = number_in("TALO_SIM_TX_QUEUE_FRAMES", 1, kMaxTxQueueFrames)
                               .value_or(kDefaultTxQueueFrames),
        .bus_log_path = std::string(variable("TALO_SIM_BUS_LOG_FILE").value_or("")),
    };
}

unsigned call_us_from_environment() {
    // A time above kMaxCallUs counts as unset and gives 0, not the maximum.
    return number_in("TALO_SIM_CALL_US", 0, kMaxCallUs).value_or(0);
}

std::string call_log_path_from_environment() {
    return std::string(variable("TALO_SIM_CALL_LOG_FILE").value_or(""));
}

// A set override wins even when it holds 0 or false, so a telemetry_hz of 0 stops the telemetry.
// No range is checked here.
BoxSettings SettingOverrides::applied_to(BoxSettings settings) const {
    settings.module_id = module_id.value_or(settings.module_id);
    settings.handshake = handshake.value_or(settings.handshake);
    settings.telemetry_hz = telemetry_hz.value_or(settings.telemetry_hz);
    settings.can_num = can_num.value_or(settings.can_num);
    settings.nobody_on_bus = nobody_on_bus.value_or(settings.nobody_on_bus);
    return settings;
}

}  // namespace talo::sim
