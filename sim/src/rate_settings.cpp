/*
 * Reads bit rates out of both vendors' setting calls and turns them into a RateSetting, which
 * apply writes into a device's BitRates. For ZCAN_SetValue, valid_setting decides whether the call
 * succeeds and rate_of_path then picks out the rate, both with the same key and number parsing.
 * Nothing is kept between calls.
 */
#include "rate_settings.hpp"

#include <charconv>

namespace talo::sim {

namespace {

constexpr std::string_view kAbitKey = "canfd_abit_baud_rate";
constexpr std::string_view kDbitKey = "canfd_dbit_baud_rate";

// The whole text must be the number: "500k" stops at the "k" and gives nothing, as do an empty
// text and a value too large for the type.
template <class Number>
std::optional<Number> number(std::string_view digits) {
    Number value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// A path without a slash is its own key, so valid_setting still checks its value, while
// rate_of_path gives nothing for want of a channel.
std::string_view key_of(std::string_view path) {
    const auto slash = path.find('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A bit rate written as a decimal number above zero.
std::optional<std::uint32_t> bit_rate(std::string_view digits) {
    const auto rate = number<std::uint32_t>(digits);
    return rate && *rate > 0 ? rate : std::nullopt;
}

}  // namespace

bool valid_setting(std::string_view path, std::string_view value) {
    const auto key = key_of(path);
    return (key != kAbitKey && key != kDbitKey) || bit_rate(value).has_value();
}

std::optional<RateSetting> rate_of_path(std::string_view path, std::string_view value) {
    const auto key = key_of(path);
    const auto slash = path.find('/');
    const auto rate = bit_rate(value);
    if ((key != kAbitKey && key != kDbitKey) || slash == std::string_view::npos || !rate) {
        return std::nullopt;
    }
    const auto channel = number<std::uint32_t>(path.substr(0, slash));
    if (!channel) {
        return std::nullopt;
    }
    return RateSetting{.channel = *channel, .nominal = key == kAbitKey, .bit_rate = *rate};
}

std::optional<RateSetting> rate_of_call(std::string_view function, std::uint32_t channel,
                                        std::uint32_t value) {
    if ((function != "ZCAN_SetAbitBaud" && function != "ZCAN_SetDbitBaud") || value == 0) {
        return std::nullopt;
    }
    return RateSetting{
        .channel = channel, .nominal = function == "ZCAN_SetAbitBaud", .bit_rate = value};
}

void apply(BitRates& rates, const RateSetting& setting) {
    (setting.nominal ? rates.nominal : rates.data) = setting.bit_rate;
}

}  // namespace talo::sim
