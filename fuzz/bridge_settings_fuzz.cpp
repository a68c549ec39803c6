// The window's settings conversion: the values a user sets (the box's model, index and serial
// among them), from arbitrary input, against the checks written out here. Rejected settings fail
// with the message of the first check that fails; accepted ones carry every value in its range into
// the run's configuration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frontend/settings.hpp"
#include "fuzz_check.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;

// Both accepted spellings and near misses. Case is folded but blanks are not stripped, so "Cx"
// passes as cx while " zlg" and "zlg " must be refused.
constexpr std::array<std::string_view, 10> kAdapterTexts{"zlg",  "ZLG",  "cx",   "Cx",    "pcan",
                                                         "PCAN", " zlg", "zlg ", "pcan2", ""};

// The six models as the window names them, in other spellings, and texts that name none.
constexpr std::array<std::string_view, 12> kModelTexts{
    "USBCANFD-200U",  "USBCANFD-100U",     "USBCANFD-400U", "USBCANFD-800U", "USBCANFD-800H",
    "USBCANFD-MINI",  "usbcanfd_400u",     "USBCANFD 800H", "USBCANFD-300U", "",
    " USBCANFD-200U", "ZCAN_USBCANFD_200U"};

// The written-out table: (spelling's key, type name, channels).
struct Model {
    std::string_view key;
    std::string_view type_name;
    // Number of channels on the box; the highest index a user may choose is one less.
    std::int64_t channels;
};
// The order matters at the front: model_of gives the first entry for every cx adapter, so another
// first row would change the channel limit and type name expected there.
constexpr std::array<Model, 6> kModels{{{"USBCANFD_200U", "USBCANFD_200U", 2},
                                        {"USBCANFD_100U", "USBCANFD_100U", 1},
                                        {"USBCANFD_400U", "USBCANFD_400U", 4},
                                        {"USBCANFD_800U", "USBCANFD_800U", 8},
                                        {"USBCANFD_800H", "USBCANFD_800H", 8},
                                        {"USBCANFD_MINI", "USBCANFD_MINI", 1}}};

// Mostly values near the ranges' edges, sometimes any 64-bit value.
std::int64_t value_near(InputReader& input, std::int64_t low, std::int64_t high) {
    const std::uint8_t how = input.byte();
    // A quarter of the byte values lead here. An exhausted input does too and gives 0, which lies
    // below the range of the module ID and the ports.
    if ((how & 3U) == 0) {
        return static_cast<std::int64_t>(input.number(8));
    }
    // Two values beyond each end are included: for 0..7 the span is 12 and the results run from -2
    // to 9.
    const std::int64_t span = high - low + 5;
    // Three bytes are drawn because the port range needs a span of 65539, more than two bytes can
    // reach.
    return low - 2 + static_cast<std::int64_t>(input.number(3) % static_cast<std::uint64_t>(span));
}

// The text is compared exactly with the exception's, so wording and punctuation count. Channel 2
// on a two-channel box gives "CANFD 通道应为 0-1，当前为 2".
std::string range_message(std::string_view label, std::int64_t value, std::int64_t low,
                          std::int64_t high) {
    return std::string(label) + "应为 " + std::to_string(low) + "-" + std::to_string(high) +
           "，当前为 " + std::to_string(value);
}

// Folds ASCII letters only, whatever the locale; other bytes, NUL among them, stay as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The model a ZCAN key opens: Chuangxin always the first; null for a text that names none.
const Model* model_of(const std::string& key, const std::string& text) {
    // The model text is not looked at here, so cx settings with an empty or unknown model still
    // pass.
    if (key == "cx") {
        return &kModels.front();
    }
    std::string spelled;
    // Maps each character singly and trims nothing: "usbcanfd_400u" and "USBCANFD 800H" match, but
    // " USBCANFD-200U" becomes "_USBCANFD_200U" and names no model.
    for (const char c : text) {
        spelled += c == '-' || c == ' '
                       ? '_'
                       : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    for (const auto& model : kModels) {
        if (model.key == spelled) {
            return &model;
        }
    }
    return nullptr;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) {
        return {};
    }
    // A character outside the set exists by now, so the second search cannot fail. For "  A1 " the
    // first is 2 and the last 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// The message the first failing check gives; empty when every check passes.
std::string expected_failure(const talo::BridgeSettings& s) {
    const std::string key = lower(s.adapter);
    if (key != "zlg" && key != "cx" && key != "pcan") {
        // Quotes the adapter as entered, not the lower-cased key.
        return "不支持的 CANFD 设备类型: " + s.adapter;
    }
    struct Check {
        std::string_view label;
        std::int64_t value;
        std::int64_t low;
        std::int64_t high;
    };
    const bool zcan = key != "pcan";
    const Model* model = zcan ? model_of(key, s.device_model) : nullptr;
    // Must come before the channel limit is worked out, which dereferences model for ZCAN keys.
    if (zcan && model == nullptr) {
        return "不支持的 USBCANFD 型号: " + s.device_model;
    }
    // Kept out of the table below because it applies to ZCAN boxes only; a pcan choice passes with
    // any device index.
    if (zcan && (s.device_index < 0 || s.device_index > 7)) {
        return range_message("设备索引", s.device_index, 0, 7);
    }
    const std::int64_t channels = zcan ? model->channels : 16;
    // The order decides the message when several values are wrong: channel 9 on a two-channel box
    // with module ID 0 reports the channel.
    const std::array<Check, 4> checks{{{"CANFD 通道", s.channel_index, 0, channels - 1},
                                       {"模组 ID", s.module_id, 1, 127},
                                       {"桥接转发端口", s.udp_bind_port, 1, 65535},
                                       {"Vantorel 接收端口", s.udp_peer_port, 1, 65535}}};
    for (const auto& check : checks) {
        if (check.value < check.low || check.value > check.high) {
            return range_message(check.label, check.value, check.low, check.high);
        }
    }
    return {};
}

// Call only after expected_failure came back empty: a null model is then taken to mean pcan, not
// an unknown model.
void check_accepted(const talo::BridgeSettings& s, const talo::UdpBridgeConfig& config) {
    const std::string key = lower(s.adapter);
    require(config.bus.adapter == key, "adapter key not the lower-cased choice");
    const Model* model = key == "pcan" ? nullptr : model_of(key, s.device_model);
    // PCAN names count from 1, so index 0 is PCAN_USBBUS1. ZCAN indices stay zero-based: device 3,
    // channel 1 of a 400U is "USBCANFD_400U:3:1".
    const std::string channel =
        model == nullptr ? "PCAN_USBBUS" + std::to_string(s.channel_index + 1)
                         : std::string(model->type_name) + ":" + std::to_string(s.device_index) +
                               ":" + std::to_string(s.channel_index);
    require(config.bus.channel == channel, "channel text does not name the chosen channel");
    const std::string serial = trimmed(s.serial);
    // A serial of blanks alone counts as none, and one entered for pcan must be dropped without an
    // error.
    require(config.bus.device_serial ==
                (model == nullptr || serial.empty() ? std::nullopt : std::optional(serial)),
            "the serial is not the chosen box's, trimmed, for a ZCAN box only");
    require(config.module_id >= 1 && config.module_id <= 127 && config.module_id == s.module_id,
            "module ID out of range or changed");
    require(config.udp_bind_port >= 1 && config.udp_bind_port <= 65535 &&
                config.udp_bind_port == s.udp_bind_port,
            "bind port out of range or changed");
    // The port is optional, so its presence is tested before it is read.
    require(config.udp_peer_port && *config.udp_peer_port >= 1 && *config.udp_peer_port <= 65535 &&
                *config.udp_peer_port == s.udp_peer_port,
            "peer port out of range or changed");
    require(config.udp_peer_host == "127.0.0.1", "peer host is not the local host");
    require(config.release_usb_on_exit && config.startup_handshake && !config.handshake_only,
            "the window's run must pair and release");
    // No range applies to the rates: even zero or negative ones must be accepted and arrive
    // unchanged.
    require(config.bus.nominal_bitrate == s.nominal_bitrate &&
                config.bus.data_bitrate == s.data_bitrate,
            "bit rates not passed on as chosen");
    require(config.reconnect == s.reconnect, "reconnect switch not passed on as chosen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span(data, size));
    talo::BridgeSettings settings;
    // The order of these reads is the input format; changing it gives saved inputs another
    // meaning. An empty input yields zlg, the first model and module ID 0, so it is refused over
    // the module ID.
    const std::uint8_t adapter_choice = input.byte();
    if (adapter_choice < 200) {
        settings.adapter = std::string(kAdapterTexts[adapter_choice % kAdapterTexts.size()]);
    } else {
        const auto text = input.bytes(input.byte() % 16U);
        settings.adapter.assign(text.begin(), text.end());
    }
    const std::uint8_t model_choice = input.byte();
    if (model_choice < 220) {
        settings.device_model = std::string(kModelTexts[model_choice % kModelTexts.size()]);
    } else {
        const auto text = input.bytes(input.byte() % 16U);
        settings.device_model.assign(text.begin(), text.end());
    }
    settings.device_index = value_near(input, 0, 7);
    // Drawn for the widest case, pcan's 16 channels, so smaller boxes often get an index past
    // their last channel.
    settings.channel_index = value_near(input, 0, 15);
    const auto serial = input.bytes(input.byte() % 24U);
    settings.serial.assign(serial.begin(), serial.end());
    settings.module_id = value_near(input, 1, 127);
    settings.udp_bind_port = value_near(input, 1, 65535);
    settings.udp_peer_port = value_near(input, 1, 65535);
    settings.nominal_bitrate = static_cast<std::int64_t>(input.number(8));
    settings.data_bitrate = static_cast<std::int64_t>(input.number(8));
    settings.reconnect = (input.byte() & 1U) != 0;

    const std::string expected = expected_failure(settings);
    // Only invalid_argument counts as a refusal; any other exception escapes and ends the run. A
    // failed require aborts instead of throwing, so the handler cannot swallow it.
    try {
        const auto config = talo::build_bridge_config(settings);
        require(expected.empty(), "settings accepted that a check refuses");
        check_accepted(settings, config);
    } catch (const std::invalid_argument& error) {
        require(!expected.empty(), "valid settings refused");
        // what() ends at the first NUL an adapter text may hold.
        require(error.what() == expected.substr(0, expected.find('\0')),
                "refused with another message than the first failing check");
    }
    return 0;
}
