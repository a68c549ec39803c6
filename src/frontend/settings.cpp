/*
 * Turns the window's settings into the configuration of one bridge run and refuses what cannot
 * work. build_bridge_config checks the adapter key first, then the ZCAN model, then the numbers,
 * and assembles the result only once all of them have passed. The model lookup and the channel
 * count are separate functions that the checks share, so the channel's upper bound follows the
 * model chosen. Nothing is kept between calls: a failure leaves as std::invalid_argument with a
 * message for the user.
 */
#include "frontend/settings.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/ascii_text.hpp"
#include "platform/ipv4_address.hpp"

namespace talo {

namespace {

// The comparison is exact, so the caller has to lower-case the key first.
bool is_adapter_key(std::string_view key) {
    return std::any_of(ADAPTER_OPTIONS.begin(), ADAPTER_OPTIONS.end(),
                       [key](const AdapterOption& option) { return option.key == key; });
}

}  // namespace

UdpBridgeConfig build_bridge_config(const BridgeSettings& settings,
                                    std::shared_ptr<EventFlag> stop_event, LogHandler log_handler) {
    // Later comparisons use this lower-case copy, so "ZLG" passes as "zlg", while the error
    // message keeps the user's spelling.
    const std::string key = ascii_lower(settings.adapter);
    if (!is_adapter_key(key)) {
        throw std::invalid_argument("不支持的 CANFD 设备类型: " + settings.adapter);
    }
    const bool zcan = key == "zlg" || key == "cx";
    // Stays null for PCAN, so the model may be dereferenced only where zcan holds.
    const UsbCanfdModel* model = zcan ? settings_model(key, settings) : nullptr;
    if (zcan && model == nullptr) {
        throw std::invalid_argument("不支持的 USBCANFD 型号: " + settings.device_model);
    }
    if (zcan) {
        // PCAN takes no device index; a value left over from another adapter does not fail its
        // run.
        detail::validate_range("设备索引", settings.device_index, 0, USB_CANFD_DEVICE_INDICES - 1);
    }
    // Has to follow the model check: an unknown model counts 0 channels, and the range 0 to -1
    // would blame the channel instead. For PCAN the range is 0 to 15.
    detail::validate_range("CANFD 通道", settings.channel_index, 0,
                           settings_channel_count(key, settings) - 1);
    detail::validate_range("模组 ID", settings.module_id, 1, 127);
    // These two bounds also make the casts of the ports to int below lossless.
    detail::validate_range("桥接转发端口", settings.udp_bind_port, 1, 65535);
    detail::validate_range("Vantorel 接收端口", settings.udp_peer_port, 1, 65535);

    auto bus = BusConfig{
        .adapter = key,
        .channel = zcan ? detail::channel_name(key, model->type_name, settings.device_index,
                                               settings.channel_index)
                        : detail::channel_name(key, settings.channel_index),
        .nominal_bitrate = settings.nominal_bitrate,
        .data_bitrate = settings.data_bitrate,
    };
    if (key == "zlg") {
        bus.zlg_device_type = std::string(model->type_name);
        bus.zlg_device_index = settings.device_index;
        bus.zlg_channel_index = settings.channel_index;
    } else if (key == "cx") {
        bus.cx_device_type = std::string(model->type_name);
        bus.cx_device_index = settings.device_index;
        bus.cx_channel_index = settings.channel_index;
    }
    // A serial of spaces alone counts as none, and PCAN ignores the field.
    if (const std::string serial(trim_ascii_space(settings.serial)); zcan && !serial.empty()) {
        bus.device_serial = serial;
    }
    return UdpBridgeConfig{
        .bus = std::move(bus),
        .udp_bind_port = static_cast<int>(settings.udp_bind_port),
        .udp_peer_host = "127.0.0.1",
        .udp_peer_port = static_cast<int>(settings.udp_peer_port),
        .verbose = true,
        .module_id = settings.module_id,
        .release_usb_on_exit = true,
        .reconnect = settings.reconnect,
        .stop_event = std::move(stop_event),
        .log_handler = std::move(log_handler),
    };
}

// "cx" never reads device_model, so a ZLG label left there does no harm. The pointer is not the
// caller's to delete.
const UsbCanfdModel* settings_model(std::string_view adapter_key, const BridgeSettings& settings) {
    if (adapter_key == "cx") {
        return &USB_CANFD_MODELS.front();
    }
    return find_usb_canfd_model(settings.device_model);
}

// Expects a lower-case key: whatever is not exactly "zlg" or "cx" gets PCAN's 16.
int settings_channel_count(std::string_view adapter_key, const BridgeSettings& settings) {
    if (adapter_key == "zlg" || adapter_key == "cx") {
        const UsbCanfdModel* model = settings_model(adapter_key, settings);
        return model != nullptr ? model->channels : 0;
    }
    return PCAN_USB_CHANNELS;
}

void run_self_check() {
    static_cast<void>(build_bridge_config(BridgeSettings{}));
}

namespace detail {

std::string channel_name(std::string_view adapter, std::int64_t channel_index) {
    if (adapter == "zlg" || adapter == "cx") {
        return std::string(DEFAULT_USB_CANFD_DEVICE_TYPE) + ":0:" + std::to_string(channel_index);
    }
    // Indices count from 0 and PCAN's names from 1: index 1 gives "PCAN_USBBUS2".
    return "PCAN_USBBUS" + std::to_string(channel_index + 1);
}

std::string channel_name(std::string_view adapter, std::string_view device_type,
                         std::int64_t device_index, std::int64_t channel_index) {
    if (adapter == "zlg" || adapter == "cx") {
        return std::string(device_type) + ":" + std::to_string(device_index) + ":" +
               std::to_string(channel_index);
    }
    // Other adapters drop the device type and index.
    return channel_name(adapter, channel_index);
}

void validate_range(std::string_view label, std::int64_t value, std::int64_t minimum,
                    std::int64_t maximum) {
    // Both bounds are allowed values; a maximum below the minimum refuses everything.
    if (value < minimum || value > maximum) {
        throw std::invalid_argument(std::string(label) + "应为 " + std::to_string(minimum) + "-" +
                                    std::to_string(maximum) + "，当前为 " + std::to_string(value));
    }
}

void validate_ipv4_host(std::string_view option, std::string_view text) {
    if (!platform::parse_ipv4(text)) {
        throw std::invalid_argument(std::string(option) +
                                    " 应为点分十进制 IPv4 地址（例如 127.0.0.1），当前为 " +
                                    std::string(text));
    }
}

}  // namespace detail

}  // namespace talo
