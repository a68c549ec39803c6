// The pump's UDP service fed arbitrary datagrams over loopback: empty ones, ones up to the
// largest IPv4 datagram, from senders that change (127.0.0.1 and 127.0.0.2), under three peer
// settings and several datagram limits, against the in-memory module. What reaches the bus must
// be exactly the accepted datagrams, cut by the ladder, in order; everything else is dropped
// whole.
//
// Input: a settings byte, then one record per datagram: a byte with the sender (bits 0-1) and
// the size class (bits 2-3), the size, and as much content as the input holds; the rest of a
// datagram is a pattern.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "bridge/pump.hpp"
#include "fuzz_check.hpp"
#include "platform/udp_socket.hpp"
#include "support/memory_module.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLargestDatagram = 65'507;
// Bytes sent before the pump is let at them, well inside the socket's receive buffer.
constexpr std::size_t kInFlightBytes = 60'000;
constexpr std::size_t kInFlightDatagrams = 40;
constexpr std::array<int, 6> kLimits{4096, 0, 1, 64, 100, 65'507};

struct Loopback {
    talo::platform::UdpSocket bridge;
    talo::platform::UdpEndpoint bridge_address;
    std::vector<talo::platform::UdpSocket> senders;
    std::vector<std::string> sender_hosts;

    Loopback() {
        bridge.set_receive_buffer_size(1 << 20);
        bridge.bind("127.0.0.1", 0);
        bridge.set_non_blocking();
        bridge_address = bridge.local_address();
        for (const char* host : {"127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
            talo::platform::UdpSocket sender;
            try {
                sender.bind(host, 0);
            } catch (const std::system_error&) {
                continue;  // a system without the second loopback address
            }
            senders.push_back(std::move(sender));
            sender_hosts.emplace_back(host);
        }
    }
};

Loopback& loopback() {
    static Loopback sockets;
    return sockets;
}

// The ladder, written out: the largest of 64, 48, 32, 24, 20, 16, 12, 8 that fits, or the rest.
std::vector<Bytes> cut(const Bytes& datagram) {
    constexpr std::array<std::size_t, 8> kLengths{64, 48, 32, 24, 20, 16, 12, 8};
    std::vector<Bytes> chunks;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t left = datagram.size() - at;
        std::size_t length = left;
        for (const std::size_t candidate : kLengths) {
            if (candidate <= left) {
                length = candidate;
                break;
            }
        }
        chunks.emplace_back(datagram.begin() + static_cast<std::ptrdiff_t>(at),
                            datagram.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return chunks;
}

enum class SizeClass : std::uint8_t { empty, one_byte_length, any, around_limit };

std::size_t datagram_size(InputReader& input, SizeClass size_class, int limit) {
    switch (size_class) {
        case SizeClass::empty:
            return 0;
        case SizeClass::one_byte_length:
            return input.byte();
        case SizeClass::any:
            return input.number(2) % (kLargestDatagram + 1);
        case SizeClass::around_limit:
            break;
    }
    const auto offset = static_cast<int>(input.byte() % 9U) - 4;
    return static_cast<std::size_t>(std::clamp(limit + offset, 0, int{kLargestDatagram}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Loopback& sockets = loopback();
    InputReader input(std::span(data, size));

    const std::uint8_t settings = input.byte();
    talo::UdpBridgeConfig config;
    config.udp_max_datagram = kLimits[settings % kLimits.size()];
    switch ((settings >> 4U) % 3U) {
        case 0:  // the window's: a fixed peer on the local host
            config.udp_peer_host = "127.0.0.1";
            config.udp_peer_port = 9001;
            break;
        case 1:  // the peer's host learnt from senders, its port fixed
            config.udp_peer_host.reset();
            config.udp_peer_port = 9001;
            break;
        default:  // the whole peer learnt from senders
            config.udp_peer_host.reset();
            config.udp_peer_port.reset();
            break;
    }

    talo::testing::MemoryModule module;
    const auto adapter = module.make_adapter();
    adapter->open(config.bus);
    talo::detail::BridgePump pump(sockets.bridge, *adapter, config, std::nullopt);

    std::vector<Bytes> expected;
    std::uint64_t accepted = 0;
    std::uint64_t oversize = 0;
    std::size_t in_flight_bytes = 0;
    std::size_t in_flight = 0;
    const auto let_pump_take = [&] {
        while (pump.service_udp()) {
        }
        in_flight_bytes = 0;
        in_flight = 0;
    };

    for (std::uint32_t pattern = 1; !input.empty(); ++pattern) {
        const std::uint8_t record = input.byte();
        const std::size_t sender = (record & 3U) % sockets.senders.size();
        const auto size_class = static_cast<SizeClass>((record >> 2U) & 3U);
        Bytes datagram(datagram_size(input, size_class, config.udp_max_datagram));
        const auto given = input.bytes(datagram.size());
        std::copy(given.begin(), given.end(), datagram.begin());
        for (std::size_t i = given.size(); i < datagram.size(); ++i) {
            datagram[i] = static_cast<std::uint8_t>(i * 31U + pattern);
        }

        if (in_flight_bytes + datagram.size() > kInFlightBytes || in_flight == kInFlightDatagrams) {
            let_pump_take();
        }
        sockets.senders[sender].send_to(datagram, sockets.bridge_address);
        in_flight_bytes += datagram.size() + 1;
        in_flight += 1;

        const bool heard = !config.udp_peer_port || !config.udp_peer_host ||
                           sockets.sender_hosts[sender] == *config.udp_peer_host;
        if (!heard) {
            continue;
        }
        if (datagram.size() > static_cast<std::size_t>(config.udp_max_datagram)) {
            oversize += 1;
            continue;
        }
        accepted += 1;
        for (auto& chunk : cut(datagram)) {
            expected.push_back(std::move(chunk));
        }
    }
    let_pump_take();

    const auto sent = module.sent();
    require(sent.size() == expected.size(), "the bus got another number of frames");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        require(sent[i].arbitration_id() == 0x791, "a frame on another identifier");
        require(std::ranges::equal(sent[i].data(), expected[i]),
                "a frame differs from its piece of a datagram");
    }
    require(pump.stats().udp_rx_packets == accepted, "accepted datagrams miscounted");
    require(pump.stats().udp_oversize_datagrams == oversize, "oversize datagrams miscounted");
    require(pump.stats().can_tx_frames == expected.size(), "frames to the bus miscounted");
    require(!sockets.bridge.readable(), "a datagram left on the socket");
    return 0;
}
