#include "adapters/zcan_channel.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <variant>
#include <vector>

#include "common/ascii_text.hpp"
#include "common/integer_text.hpp"
#include "transport/errors.hpp"

namespace talo::zcan {

namespace {

std::int64_t require_integer(std::string_view text) {
    if (const auto value = parse_auto_base_integer(text)) {
        return *value;
    }
    throw std::invalid_argument("无效的整数: '" + std::string(text) + "'");
}

// A text between quotes with escapes, as a reader expects to see a literal.
std::string quoted(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are chosen only when they save escaping: it's is shown as "it's", but a text
    // holding both kinds gets single quotes with the inner single ones escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 character would be negative and pass for
        // control characters below; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

// The match is exact, so the name must be normalized first. The result points into the vendor's
// table and is not owned by the caller.
const DeviceType* find_by_name(const ZcanVendor& vendor, std::string_view name) {
    const auto found = std::find_if(vendor.device_types.begin(), vendor.device_types.end(),
                                    [&](const DeviceType& type) { return type.name == name; });
    return found == vendor.device_types.end() ? nullptr : &*found;
}

// The first entry with the number wins. A number without an entry becomes its own name, so a label
// may start with plain digits.
std::string name_of_number(const ZcanVendor& vendor, std::int64_t number) {
    for (const auto& type : vendor.device_types) {
        if (type.number == number) {
            return std::string(type.name);
        }
    }
    return std::to_string(number);
}

std::string supported_names(const ZcanVendor& vendor) {
    std::vector<std::string_view> names;
    for (const auto& type : vendor.device_types) {
        names.push_back(type.name);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto name : names) {
        joined += joined.empty() ? "" : ", ";
        joined += name;
    }
    return joined;
}

std::vector<std::string_view> split_channel_text(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // When no separator is left, end is the text size and start moves one past it, which ends the
    // loop. Blank parts are dropped, so "1::2" splits like "1:2" and ":" gives no parts. The views
    // point into the caller's text.
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of(":/", start), text.size());
        if (const auto part = trim_ascii_space(text.substr(start, end - start)); !part.empty()) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string ZcanChannelSpec::label() const {
    return device_type_name + ":" + std::to_string(device_index) + ":" +
           std::to_string(channel_index);
}

// Upper case with every "-" and blank turned into "_".
std::string upper_underscored(std::string_view text) {
    std::string key = ascii_upper(text);
    // Characters are replaced one by one: "usbcanfd-200u" becomes "USBCANFD_200U", but two blanks
    // in a row become two underscores and no longer match a name spelled with one.
    std::replace_if(
        key.begin(), key.end(), [](char c) { return c == '-' || c == ' '; }, '_');
    return key;
}

std::int64_t parse_channel_index(std::string_view text) {
    text = trim_ascii_space(text);
    const std::string upper = ascii_upper(text);
    for (const std::string_view prefix : {"CHANNEL", "CAN", "CH"}) {
        if (!upper.starts_with(prefix) || upper.size() == prefix.size()) {
            continue;
        }
        // A view into upper, which therefore has to outlive it.
        const std::string_view digits = std::string_view(upper).substr(prefix.size());
        // read_digits alone would accept underscores, so "CAN1_0" is kept out here. It does not
        // apply the leading-zero rule, which is why "ch01" gives 1.
        if (std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            if (const auto value = read_digits(digits, 10);
                value &&
                *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(*value);
            }
            // Too many digits for an int64: no other prefix can help, and require_integer then
            // throws because of the letters.
            break;
        }
    }
    return require_integer(text);
}

std::string normalize_device_name(const ZcanVendor& vendor, std::string_view text) {
    std::string key = upper_underscored(trim_ascii_space(text));
    constexpr std::string_view kPrefix = "ZCAN_";
    // Unless the vendor always strips the prefix, a table name that itself begins with "ZCAN_" is
    // kept whole and stays selectable.
    if (key.starts_with(kPrefix) &&
        (vendor.strips_zcan_prefix_always || find_by_name(vendor, key) == nullptr)) {
        key.erase(0, kPrefix.size());
    }
    return key;
}

std::pair<std::int64_t, std::string> parse_device_type(const ZcanVendor& vendor,
                                                       const DeviceTypeValue& value) {
    // The number is passed on unchecked; parse_channel_spec tests its range.
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return {*number, name_of_number(vendor, *number)};
    }
    const auto* given = std::get_if<std::string>(&value);
    const std::string_view text = (given == nullptr || trim_ascii_space(*given).empty())
                                      ? DEFAULT_DEVICE_TYPE
                                      : std::string_view(*given);
    // Numbers are tried before names, so "0x10" selects type 16 without needing a table entry.
    if (const auto number = parse_auto_base_integer(text)) {
        return {*number, name_of_number(vendor, *number)};
    }
    std::string key = normalize_device_name(vendor, text);
    if (const auto* type = find_by_name(vendor, key)) {
        return {type->number, std::move(key)};
    }
    throw AdapterOpenError("不支持的" + std::string(vendor.word) + "设备类型 " + quoted(text) +
                           "；支持的名称: " + supported_names(vendor));
}

ZcanChannelSpec parse_channel_spec(const ZcanVendor& vendor, const BusConfig& config) {
    // The vendor holds pointers to members that say which BusConfig fields belong to it. These are
    // copies, so the overrides below leave the configuration untouched.
    DeviceTypeValue type_source = config.*vendor.device_type;
    std::int64_t device_index = config.*vendor.device_index;
    std::optional<std::int64_t> channel_index = config.*vendor.channel_index;

    const std::string_view channel = trim_ascii_space(config.channel);
    if (!channel.empty() && !ascii_upper(channel).starts_with("PCAN_")) {
        const auto parts = split_channel_text(channel);
        switch (parts.size()) {
            case 1:
                channel_index = parse_channel_index(parts[0]);
                break;
            case 2:
                // With two parts, a number in front is the device index: "2:1" means device 2,
                // channel 1, with the type from the configuration. Otherwise it is a type name,
                // and the device index stays as configured. Selecting a type by number in the text
                // takes all three parts.
                if (const auto index = parse_auto_base_integer(parts[0])) {
                    device_index = *index;
                } else {
                    type_source = std::string(parts[0]);
                }
                channel_index = parse_channel_index(parts[1]);
                break;
            case 3:
                type_source = std::string(parts[0]);
                device_index = require_integer(parts[1]);
                channel_index = parse_channel_index(parts[2]);
                break;
            default:
                throw AdapterOpenError(std::string(vendor.word) +
                                       "通道格式无效；请使用 <channel>、<device_index>:<channel> "
                                       "或 <device_type>:<device_index>:<channel>");
        }
    }

    // Resolved only after the overrides, so a configured type that the text replaces is never
    // looked up and cannot cause an error.
    auto [device_type, device_type_name] = parse_device_type(vendor, type_source);
    const std::int64_t channel_number = channel_index.value_or(0);
    // The driver takes all three as unsigned 32-bit numbers.
    constexpr std::int64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
    // The parsers accept negative and 64-bit values, so the limits are enforced here: 4294967295
    // passes, 4294967296 does not.
    if (device_type < 0 || device_type > kMaxIndex) {
        throw AdapterOpenError(std::string(vendor.word) +
                               "设备类型超出范围: " + std::to_string(device_type));
    }
    if (device_index < 0 || device_index > kMaxIndex) {
        throw AdapterOpenError(std::string(vendor.word) +
                               "设备索引超出范围: " + std::to_string(device_index));
    }
    if (channel_number < 0 || channel_number > kMaxIndex) {
        throw AdapterOpenError(std::string(vendor.word) +
                               "通道索引超出范围: " + std::to_string(channel_number));
    }
    return {device_type, std::move(device_type_name), device_index, channel_number};
}

}  // namespace talo::zcan
