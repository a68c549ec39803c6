#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace talo {

// A ZCAN device type as the configuration gives it: absent, a name, or a type number.
using DeviceTypeValue = std::variant<std::monostate, std::string, std::int64_t>;

// True when the value names no device type (absent or empty text).
bool is_absent(const DeviceTypeValue& value);

// Everything an adapter needs to open one CAN FD channel. Nothing is checked here: each adapter
// validates the fields of its own family when it opens. Change a copy, never the original:
//     auto bus = BusConfig{.adapter = "zlg", .channel = "USBCANFD_200U:0:1"};
struct BusConfig {
    std::string adapter = "pcan";
    std::string channel = "PCAN_USBBUS1";
    std::int64_t nominal_bitrate = 1'000'000;
    std::int64_t data_bitrate = 5'000'000;
    bool fd_enabled = true;
    bool receive_own_messages = false;
    std::int64_t tx_timeout_ms = 100;
    std::int64_t rx_timeout_ms = 50;  // carried, read by nothing: every receive takes its wait
    std::int64_t f_clock = 80'000'000;
    double nom_sample_point = 75.0;
    double data_sample_point = 70.0;
    bool bitrate_switch = true;  // carried, read by nothing: each frame says whether it switches

    // ZLG
    DeviceTypeValue zlg_device_type{};
    std::int64_t zlg_device_index = 0;
    std::optional<std::int64_t> zlg_channel_index{};
    bool zlg_terminating_resistance = true;
    std::optional<std::filesystem::path> zlg_lib_dir{};

    // Chuangxin
    DeviceTypeValue cx_device_type{};
    std::int64_t cx_device_index = 0;
    std::optional<std::int64_t> cx_channel_index{};
    bool cx_terminating_resistance = true;
    std::int64_t cx_canfd_standard = 0;
    std::optional<std::filesystem::path> cx_lib_dir{};

    // ZLG and Chuangxin: the serial of the box to open. The box at the configured index is tried
    // first, then the model's other indices; absent opens the index whatever box it holds.
    std::optional<std::string> device_serial{};

    bool operator==(const BusConfig&) const = default;
};

}  // namespace talo
