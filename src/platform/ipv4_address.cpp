/*
 * Converts IPv4 addresses between dotted text and four bytes, and tests for loopback. Parsing is
 * strict, so a text that parses comes back unchanged from ipv4_text.
 */
#include "platform/ipv4_address.hpp"

#include <charconv>

namespace talo::platform {

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
    Ipv4Address address{};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at == end || *at != '.') {
                return std::nullopt;
            }
            ++at;
        }
        if (at == end || *at < '0' || *at > '9') {
            return std::nullopt;  // a number, without a sign
        }
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // "256" fails the range check, and "02" fails because two digits were read and the first
        // is 0. A lone "0" is one digit long and passes.
        if (error != std::errc{} || value > 255 || (next - at > 1 && *at == '0')) {
            return std::nullopt;  // out of range, or with a leading zero
        }
        address[part] = static_cast<std::uint8_t>(value);
        at = next;
    }
    // Text left after the fourth number, such as the ".5" of "1.2.3.4.5", rejects the whole input.
    if (at != end) {
        return std::nullopt;
    }
    return address;
}

std::string ipv4_text(const Ipv4Address& address) {
    std::string text;
    for (const std::uint8_t part : address) {
        if (!text.empty()) {
            text += '.';
        }
        text += std::to_string(part);
    }
    return text;
}

bool is_loopback(const Ipv4Address& address) {
    return address[0] == 127;
}

}  // namespace talo::platform
