#pragma once

// The blocks of a pcapng file, appended to a byte buffer.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ipv4_address.hpp"
#include "transport/can_frame.hpp"

namespace talo {

// Link types of an interface description.
inline constexpr std::uint16_t PCAPNG_LINK_SOCKETCAN = 227;
inline constexpr std::uint16_t PCAPNG_LINK_IPV4 = 228;

// The direction a packet block gives in its epb_flags.
enum class PcapngDirection : std::uint32_t { inbound = 1, outbound = 2 };

// The IPv4 and UDP headers around a datagram that a packet block carries.
struct PcapngUdpEnds {
    platform::Ipv4Address source{};
    std::uint16_t source_port = 0;
    platform::Ipv4Address target{};
    std::uint16_t target_port = 0;
    std::uint16_t identification = 0;  // the IPv4 header's
};

// Every block is written little-endian and says so in its section header; packet contents keep
// their own byte order (network order for the SocketCAN identifier and the IP and UDP headers).
// A file is a section header, then the interfaces (numbered from 0 in the order they come), then
// the packets. Times are nanoseconds since the epoch.

// A section header naming the application that wrote it.
void append_pcapng_section(std::vector<std::uint8_t>& out, std::string_view application);
// An interface description with its name and a time resolution of nanoseconds.
void append_pcapng_interface(std::vector<std::uint8_t>& out, std::uint16_t link_type,
                             std::string_view name);

// A CAN FD frame as a SocketCAN packet (FD and bit-rate-switch flags) with its direction.
void append_pcapng_can_frame(std::vector<std::uint8_t>& out, std::uint32_t interface,
                             std::chrono::nanoseconds time, PcapngDirection direction,
                             const CanFdFrame& frame);
// A UDP datagram as a raw IPv4 packet (header checksum computed, UDP checksum 0, "not
// computed"). A payload that would make the packet longer than IPv4 allows is cut to fit.
void append_pcapng_datagram(std::vector<std::uint8_t>& out, std::uint32_t interface,
                            std::chrono::nanoseconds time, const PcapngUdpEnds& ends,
                            std::span<const std::uint8_t> payload);

}  // namespace talo
