#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_config.hpp"

namespace talo {

inline constexpr std::string_view PROGRAM_VERSION = "2.1.0";

// The device type the window always uses for ZLG and Chuangxin boxes.
inline constexpr std::string_view DEFAULT_USB_CANFD_DEVICE_TYPE = "USBCANFD_200U";

struct AdapterOption {
    std::string_view label;
    std::string_view key;
};

inline constexpr std::array<AdapterOption, 3> ADAPTER_OPTIONS{{
    {"周立功 ZLG", "zlg"},
    {"创芯 ControlCANFD", "cx"},
    {"PCAN", "pcan"},
}};

struct BitrateOption {
    std::string_view label;
    std::int64_t nominal_bitrate;
    std::int64_t data_bitrate;
};

inline constexpr std::array<BitrateOption, 4> BITRATE_OPTIONS{{
    {"1M + 5M", 1'000'000, 5'000'000},
    {"1M + 4M", 1'000'000, 4'000'000},
    {"1M + 2M", 1'000'000, 2'000'000},
    {"1M + 1M", 1'000'000, 1'000'000},
}};

// The seven values a user sets in the window.
struct GuiBridgeSettings {
    std::string adapter = "zlg";
    std::int64_t channel_index = 0;
    std::int64_t nominal_bitrate = 1'000'000;
    std::int64_t data_bitrate = 5'000'000;
    std::int64_t module_id = 1;
    std::int64_t udp_bind_port = 9000;
    std::int64_t udp_peer_port = 9001;
};

// Validates the settings and turns them into the configuration of one bridge run.
// Throws std::invalid_argument with the user's message on the first failed check.
UdpBridgeConfig build_gui_bridge_config(const GuiBridgeSettings& settings,
                                        std::shared_ptr<EventFlag> stop_event = nullptr,
                                        LogHandler log_handler = nullptr);

// Converts the default settings, as every start from the window does; throws on failure.
void run_self_check();

namespace detail {

// The bus channel text for a lower-case adapter key: "USBCANFD_200U:0:1", "PCAN_USBBUS2".
std::string channel_name(std::string_view adapter, std::int64_t channel_index);

// Throws "{label}应为 {minimum}-{maximum}，当前为 {value}" when value is outside the bounds.
void validate_range(std::string_view label, std::int64_t value, std::int64_t minimum,
                    std::int64_t maximum);

}  // namespace detail

}  // namespace talo
