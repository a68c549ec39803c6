#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_config.hpp"
#include "common/program_version.hpp"
#include "frontend/bitrate_options.hpp"
#include "models/usb_canfd_models.hpp"

namespace talo {

// The device type of a first start, and the only one Chuangxin's library knows.
inline constexpr std::string_view DEFAULT_USB_CANFD_DEVICE_TYPE = "USBCANFD_200U";

// PCAN's USB channels: PCAN_USBBUS1 to PCAN_USBBUS16, channel indices 0 to 15.
inline constexpr int PCAN_USB_CHANNELS = 16;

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
// ports, whether a lost box is waited for, and which box of a ZCAN model.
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
    // ZLG and Chuangxin: the box's model (a label or type name of USB_CANFD_MODELS; Chuangxin's
    // library knows only USBCANFD-200U, which it always opens), its device index, and the serial
    // of the box a scan found (empty: whatever box the index holds).
    std::string device_model{USB_CANFD_MODELS.front().label};
    std::int64_t device_index = 0;
    std::string serial{};
};

// The model a ZCAN adapter key opens with these settings: Chuangxin's is always the first.
// Null for a ZLG model that is not in USB_CANFD_MODELS.
const UsbCanfdModel* settings_model(std::string_view adapter_key, const BridgeSettings& settings);

// The channels of the adapter key's box with these settings: the model's for ZLG and Chuangxin,
// PCAN_USB_CHANNELS for PCAN; 0 for an unknown model.
int settings_channel_count(std::string_view adapter_key, const BridgeSettings& settings);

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
// The same with a ZCAN box's type name and device index: "USBCANFD_400U:1:3".
std::string channel_name(std::string_view adapter, std::string_view device_type,
                         std::int64_t device_index, std::int64_t channel_index);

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
