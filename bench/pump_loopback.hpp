#pragma once

// The pump's benchmarks' bench: the real pump with the in-memory module behind it and loopback
// UDP in front, the host's socket on an ephemeral port as the peer.

#include <memory>

#include "bridge/pump.hpp"
#include "support/memory_module.hpp"

namespace talo::bench {

// Binds both sockets on loopback ports of the system's choice, with room for bursts, and makes
// the host's the configured peer.
inline void bind_loopback(platform::UdpSocket& bridge, platform::UdpSocket& host,
                          UdpBridgeConfig& config) {
    bridge.set_receive_buffer_size(1 << 20);
    bridge.bind("127.0.0.1", 0);
    bridge.set_non_blocking();
    host.set_receive_buffer_size(1 << 20);
    host.bind("127.0.0.1", 0);
    host.set_non_blocking();
    config.udp_peer_host = "127.0.0.1";
    config.udp_peer_port = host.local_address().port;
}

struct PumpLoopback {
    PumpLoopback() {
        bind_loopback(bridge, host, config);
        adapter->open(config.bus);
    }

    detail::BridgePump pump() {
        return detail::BridgePump(bridge, *adapter, config,
                                  platform::UdpEndpoint{"127.0.0.1", *config.udp_peer_port});
    }

    // Reads whatever the pump sent the host.
    void drain_host() {
        platform::UdpEndpoint sender;
        while (host.try_receive_datagram(sink, sender)) {
        }
    }

    platform::UdpSocket bridge;
    platform::UdpSocket host;
    testing::MemoryModule module;
    std::unique_ptr<CanFdAdapter> adapter = module.make_adapter();
    UdpBridgeConfig config;
    Bytes sink = Bytes(65'536);
};

}  // namespace talo::bench
