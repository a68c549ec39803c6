#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_config.hpp"
#include "frontend/bitrate_options.hpp"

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

// The seven values a user sets in the window.
struct GuiBridgeSettings {
    std::string adapter = "zlg";
    std::int64_t channel_index = 0;
    std::int64_t nominal_bitrate = BITRATE_OPTIONS.front().nominal_bitrate;
    std::int64_t data_bitrate = BITRATE_OPTIONS.front().data_bitrate;
    std::int64_t module_id = 1;
    std::int64_t udp_bind_port = DEFAULT_UDP_BIND_PORT;
    std::int64_t udp_peer_port = DEFAULT_UDP_PEER_PORT;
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
