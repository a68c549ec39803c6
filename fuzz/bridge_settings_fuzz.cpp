// The window's settings conversion: the values a user sets, from arbitrary input, against
// the checks written out here. Rejected settings fail with the message of the first check that
// fails; accepted ones carry every value in its range into the run's configuration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frontend/settings.hpp"
#include "fuzz_check.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;

// Mixed-case spellings must be accepted, since the check lower-cases the text first. " zlg", "zlg
// ", "pcan2" and "" must be refused, since it compares the whole text and trims nothing.
constexpr std::array<std::string_view, 10> kAdapterTexts{"zlg",  "ZLG",  "cx",   "Cx",    "pcan",
                                                         "PCAN", " zlg", "zlg ", "pcan2", ""};

// Mostly values near the ranges' edges, sometimes any 64-bit value.
std::int64_t value_near(InputReader& input, std::int64_t low, std::int64_t high) {
    const std::uint8_t how = input.byte();
    // An exhausted input lands here too: its zero byte selects this branch and number(8) then
    // gives 0. An empty fuzz input therefore ends as adapter "zlg", channel 0 and module ID 0,
    // which the module ID check refuses.
    if ((how & 3U) == 0) {
        return static_cast<std::int64_t>(input.number(8));
    }
    // The extra 5 gives two values beyond either end. For 1 to 127 the span is 131, so the
    // remainder 0..130 maps to -1..129. Three bytes are read because a port's span of 65539 is
    // more than two bytes can cover.
    const std::int64_t span = high - low + 5;
    return low - 2 + static_cast<std::int64_t>(input.number(3) % static_cast<std::uint64_t>(span));
}

std::string range_message(std::string_view label, std::int64_t value, std::int64_t low,
                          std::int64_t high) {
    return std::string(label) + "应为 " + std::to_string(low) + "-" + std::to_string(high) +
           "，当前为 " + std::to_string(value);
}

// Changes ASCII letters only, whatever the locale, so the other bytes of an arbitrary adapter text
// pass through unchanged.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The message the first failing check gives; empty when every check passes.
std::string expected_failure(const talo::BridgeSettings& s) {
    const std::string key = lower(s.adapter);
    if (key != "zlg" && key != "cx" && key != "pcan") {
        // Quotes the adapter as the user gave it, not the lower-cased key: "PCAN2" is reported in
        // capitals.
        return "不支持的 CANFD 设备类型: " + s.adapter;
    }
    struct Check {
        std::string_view label;
        std::int64_t value;
        std::int64_t low;
        std::int64_t high;
    };
    // The order of these entries decides which message is expected when several values are out of
    // range: channel 5 with module ID 0 must give the channel's message alone. The adapter comes
    // before them all.
    const std::array<Check, 4> checks{{{"CANFD 通道", s.channel_index, 0, 1},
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

void check_accepted(const talo::BridgeSettings& s, const talo::UdpBridgeConfig& config) {
    const std::string key = lower(s.adapter);
    require(config.bus.adapter == key, "adapter key not the lower-cased choice");
    // PCAN channels are named from one and the other two adapters' from zero: index 0 becomes
    // PCAN_USBBUS1 or USBCANFD_200U:0:0.
    const std::string channel = key == "pcan"
                                    ? "PCAN_USBBUS" + std::to_string(s.channel_index + 1)
                                    : "USBCANFD_200U:0:" + std::to_string(s.channel_index);
    require(config.bus.channel == channel, "channel text does not name the chosen channel");
    require(config.module_id >= 1 && config.module_id <= 127 && config.module_id == s.module_id,
            "module ID out of range or changed");
    require(config.udp_bind_port >= 1 && config.udp_bind_port <= 65535 &&
                config.udp_bind_port == s.udp_bind_port,
            "bind port out of range or changed");
    // The peer port is optional in the configuration, so its presence is tested before it is
    // dereferenced.
    require(config.udp_peer_port && *config.udp_peer_port >= 1 && *config.udp_peer_port <= 65535 &&
                *config.udp_peer_port == s.udp_peer_port,
            "peer port out of range or changed");
    require(config.udp_peer_host == "127.0.0.1", "peer host is not the local host");
    require(config.release_usb_on_exit && config.startup_handshake && !config.handshake_only,
            "the window's run must pair and release");
    // Bit rates have no range check here: any 64-bit number from the input, negative or zero
    // included, must arrive unchanged.
    require(config.bus.nominal_bitrate == s.nominal_bitrate &&
                config.bus.data_bitrate == s.data_bitrate,
            "bit rates not passed on as chosen");
    require(config.reconnect == s.reconnect, "reconnect switch not passed on as chosen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span(data, size));
    talo::BridgeSettings settings;
    const std::uint8_t adapter_choice = input.byte();
    // 200 of the 256 byte values pick from the table, 20 for each of the ten texts. The other 56
    // take a length byte and then up to 15 arbitrary bytes, which may include NULs.
    if (adapter_choice < 200) {
        settings.adapter = std::string(kAdapterTexts[adapter_choice % kAdapterTexts.size()]);
    } else {
        const auto text = input.bytes(input.byte() % 16U);
        settings.adapter.assign(text.begin(), text.end());
    }
    settings.channel_index = value_near(input, 0, 1);
    settings.module_id = value_near(input, 1, 127);
    settings.udp_bind_port = value_near(input, 1, 65535);
    settings.udp_peer_port = value_near(input, 1, 65535);
    settings.nominal_bitrate = static_cast<std::int64_t>(input.number(8));
    settings.data_bitrate = static_cast<std::int64_t>(input.number(8));
    settings.reconnect = (input.byte() & 1U) != 0;

    // Worked out from the settings alone before the conversion runs, so the verdict does not
    // depend on the code under test.
    const std::string expected = expected_failure(settings);
    try {
        const auto config = talo::build_bridge_config(settings);
        // A failed require aborts instead of throwing, so the handler below cannot swallow it. An
        // exception other than std::invalid_argument is not caught and ends the run as well.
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
