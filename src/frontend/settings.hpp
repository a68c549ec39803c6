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

// The values a user sets in the window: the box, its channel and rate, the module, the two
// ports, and whether a lost box is waited for.
struct BridgeSettings {
    std::string adapter = "zlg";
    std::int64_t channel_index = 0;
    std::int64_t nominal_bitrate = BITRATE_OPTIONS.front().nominal_bitrate;
    std::int64_t data_bitrate = BITRATE_OPTIONS.front().data_bitrate;
    std::int64_t module_id = 1;
    std::int64_t udp_bind_port = DEFAULT_UDP_BIND_PORT;
    std::int64_t udp_peer_port = DEFAULT_UDP_PEER_PORT;
    // The window rides through a lost box, a bus-off or a silent module by default.
    bool reconnect = true;
};

// Validates the settings and turns them into the configuration of one bridge run.
// Throws std::invalid_argument with the user's message on the first failed check.
UdpBridgeConfig build_bridge_config(const BridgeSettings& settings,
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

// Accepts dotted-decimal IPv4 text only: four numbers 0-255 of one to three ASCII digits, no
// leading zeros (some systems read "010" as octal, others refuse it), separated by single dots,
// nothing around them. Throws std::invalid_argument
// "{option} 应为点分十进制 IPv4 地址（例如 127.0.0.1），当前为 {text}" otherwise.
void validate_ipv4_host(std::string_view option, std::string_view text);

}  // namespace detail

}  // namespace talo
