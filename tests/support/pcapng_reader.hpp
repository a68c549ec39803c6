#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transport/can_frame.hpp"

namespace talo::testing {

struct PcapngInterface {
    std::uint16_t link_type = 0;
    std::string name{};
    std::optional<std::uint8_t> time_resolution{};  // if_tsresol
};

struct PcapngPacket {
    std::uint32_t interface = 0;
    std::uint64_t time = 0;  // in the interface's resolution
    Bytes data{};
    std::optional<std::uint32_t> flags{};  // epb_flags
};

struct PcapngFile {
    std::vector<PcapngInterface> interfaces{};
    std::vector<PcapngPacket> packets{};
};

// Reads a little-endian pcapng file of one section, checking every block's two lengths, its
// alignment and the packets' lengths. Throws std::runtime_error naming the first fault, among
// them a file that ends inside a block.
PcapngFile read_pcapng(const std::filesystem::path& path);

// The fields of a SocketCAN packet (link type 227).
struct SocketCanPacket {
    std::uint32_t id = 0;  // with its flag bits
    std::uint8_t flags = 0;
    Bytes data{};
};
SocketCanPacket decode_socketcan(const Bytes& packet);

// The fields of an IPv4 packet that carries UDP (link type 228).
struct Ipv4UdpPacket {
    std::string source{};  // dotted decimal
    std::string target{};
    int source_port = 0;
    int target_port = 0;
    bool header_checksum_ok = false;
    Bytes payload{};
};
Ipv4UdpPacket decode_ipv4_udp(const Bytes& packet);

}  // namespace talo::testing
