/*
 * Turns an FD bit-rate text into its nominal and data rates, or into nothing if any part is wrong.
 * All pairs are first collected by key, then the clock and the timing fields are checked against
 * that collection, and only then are the rates computed, so the arithmetic needs no checks of its
 * own.
 */
#include "bitrate_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

namespace talo::sim::pcan {

namespace {

// Both bounds are inclusive. The lower ones of 1 also keep the divisor in the rate calculation
// above zero.
struct FieldRange {
    std::string_view key;
    std::uint64_t low;
    std::uint64_t high;
};

constexpr std::array<FieldRange, 8> kTimingFields{{
    {"nom_brp", 1, 1024},
    {"nom_tseg1", 1, 256},
    {"nom_tseg2", 1, 128},
    {"nom_sjw", 1, 128},
    {"data_brp", 1, 1024},
    {"data_tseg1", 1, 32},
    {"data_tseg2", 1, 16},
    {"data_sjw", 1, 16},
}};

constexpr std::array<std::uint64_t, 6> kClocksMhz{20, 24, 30, 40, 60, 80};

std::string_view trimmed(std::string_view text) {
    // Only spaces are trimmed; a tab stays and makes a number unreadable or a key unknown.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<BitRates> bitrates_of(std::string_view text) {
    std::map<std::string_view, std::uint64_t> values;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto pair = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const auto key = trimmed(pair.substr(0, equals));
        const auto digits = trimmed(pair.substr(equals + 1));
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // emplace does not replace an existing key, so its false result is how a repeated key is
        // caught.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            !values.emplace(key, value).second) {
            return std::nullopt;
        }
    }
    // Counts the recognised keys, for comparison with the number of pairs at the end.
    std::size_t known = 0;
    std::optional<std::uint64_t> clock_hz;
    if (const auto found = values.find("f_clock"); found != values.end()) {
        clock_hz = found->second;
        ++known;
    }
    if (const auto found = values.find("f_clock_mhz"); found != values.end()) {
        if (clock_hz) {
            return std::nullopt;
        }
        clock_hz = found->second * 1'000'000;
        ++known;
    }
    // The division drops the remainder, so it needs its own test: 80500000 Hz divides to 80, which
    // is in the list, but leaves 500000 and is refused.
    if (!clock_hz ||
        std::find(kClocksMhz.begin(), kClocksMhz.end(), *clock_hz / 1'000'000) ==
            kClocksMhz.end() ||
        *clock_hz % 1'000'000 != 0) {
        return std::nullopt;
    }
    for (const auto& field : kTimingFields) {
        const auto found = values.find(field.key);
        if (found == values.end() || found->second < field.low || found->second > field.high) {
            return std::nullopt;
        }
        ++known;
    }
    // Any unrecognised key makes the map larger than the count of known ones.
    if (known != values.size()) {
        return std::nullopt;
    }
    const auto rate = [&](std::string_view prefix) {
        const auto field = [&](std::string_view name) {
            return values.at(std::string(prefix) + std::string(name));
        };
        // With an 80 MHz clock, brp 2, tseg1 31 and tseg2 8, a bit is 2 * (1 + 31 + 8) = 80 clock
        // periods, so the rate is 1000000. The sjw fields are range-checked but do not enter the
        // rate.
        return static_cast<std::int64_t>(*clock_hz /
                                         (field("_brp") * (1 + field("_tseg1") + field("_tseg2"))));
    };
    return BitRates{.nominal = rate("nom"), .data = rate("data")};
}

}  // namespace talo::sim::pcan
