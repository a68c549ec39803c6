#pragma once

// IPv4 addresses as the user and the system's tables write them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talo::platform {

// An IPv4 address in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

// A dotted-decimal IPv4 address: four numbers 0-255 of decimal digits, none with a leading zero
// (some systems read one as octal). Absent for any other text, the empty one included.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

// "192.168.1.20": the four numbers in decimal, as inet_ntop writes them.
std::string ipv4_text(const Ipv4Address& address);

// Whether an address lies in 127.0.0.0/8.
bool is_loopback(const Ipv4Address& address);

}  // namespace talo::platform
