#pragma once

// The pump between a bridge socket and a host socket on loopback, with an in-memory module on
// the bus side, for the pump's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/pump.hpp"
#include "platform/udp_socket.hpp"
#include "support/memory_module.hpp"

namespace talo::testing {

// A bridge socket and a host socket on loopback, an in-memory module, and the pump between.
class PumpOnLoopback : public ::testing::Test {
protected:
    PumpOnLoopback() {
        bridge.set_receive_buffer_size(1'048'576);  // as a run sets it
        bridge.bind("127.0.0.1", 0);
        bridge.set_non_blocking();
        host.bind("127.0.0.1", 0);
        config.udp_peer_host = "127.0.0.1";
        config.udp_peer_port = host.local_address().port;
        config.log_handler = [this](const std::string& line) { lines.push_back(line); };
        adapter->open(config.bus);
    }

    detail::BridgePump make_pump(detail::Peer peer) {
        return detail::BridgePump(bridge, *adapter, config, peer, detail::MonotonicClock::now(),
                                  lookups);
    }
    detail::BridgePump make_pump() {
        return make_pump(platform::UdpEndpoint{*config.udp_peer_host, *config.udp_peer_port});
    }

    void send_from_host(const Bytes& datagram) {
        host.send_to(datagram, bridge.local_address());
        // Loopback delivery is immediate, but give the kernel a moment to queue it.
        for (int i = 0; i < 200 && !bridge.readable(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<Bytes> host_datagrams() {
        std::vector<Bytes> datagrams;
        host.set_non_blocking();
        while (host.readable()) {
            Bytes buffer(4096);
            platform::UdpEndpoint sender;
            buffer.resize(host.receive_from(buffer, sender));
            datagrams.push_back(buffer);
        }
        return datagrams;
    }

    platform::UdpSocket bridge;
    platform::UdpSocket host;
    MemoryModule module;
    std::unique_ptr<CanFdAdapter> adapter = module.make_adapter();
    UdpBridgeConfig config;
    std::vector<std::string> lines;
    // The socket table as the pump sees it: it answers unknown unless a test says otherwise, so
    // that what else runs on the machine stays out of the tests.
    detail::UdpReceiverLookups lookups{
        .look = [](const platform::UdpEndpoint&,
                   const platform::UdpEndpoint&) { return platform::UdpReceiverLook{}; },
        .owner = [](const platform::UdpReceiverLook&) { return platform::SocketOwner{}; },
    };
};

// The pump's own loop on a thread of its own, with a host on loopback.
class PumpRunning : public PumpOnLoopback {
protected:
    void start() {
        runner = std::async(std::launch::async, [this] {
            auto pump = make_pump();
            pump.run([this] { return stop.load(); });
            return pump.stats();
        });
    }

    detail::BridgeStats finish() {
        stop = true;
        const bool ended = runner.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the pump did not stop";
        return runner.get();
    }

    // Datagrams that reach the host within `seconds`, until `count` have come.
    std::vector<Bytes> host_receives(std::size_t count, int seconds = 10) {
        std::vector<Bytes> datagrams;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        host.set_non_blocking();
        while (datagrams.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (!host.readable()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            Bytes buffer(4096);
            platform::UdpEndpoint sender;
            buffer.resize(host.receive_from(buffer, sender));
            datagrams.push_back(buffer);
        }
        return datagrams;
    }

    std::atomic<bool> stop{false};
    std::future<detail::BridgeStats> runner;
};

}  // namespace talo::testing
