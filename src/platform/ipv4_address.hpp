#pragma once

// IPv4 addresses as the user and the system's tables write them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace talo::platform {

// An IPv4 address in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

// A dotted-decimal IPv4 address: four numbers 0-255 of decimal digits, none with a leading zero
// (some systems read one as octal). Absent for any other text, the empty one included.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

// Whether an address lies in 127.0.0.0/8.
bool is_loopback(const Ipv4Address& address);
// Whether `host` is a dotted-decimal address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host);

}  // namespace talo::platform
