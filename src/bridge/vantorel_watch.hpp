#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/bridge_config.hpp"
#include "platform/udp_port_table.hpp"
#include "platform/udp_socket.hpp"

namespace talo::detail {

// The socket-table lookups the watch makes: the system's unless a test gives others.
struct UdpReceiverLookups {
    std::function<platform::UdpReceiverLook(const platform::UdpEndpoint& target,
                                            const platform::UdpEndpoint& own)>
        look = platform::look_for_udp_receiver;
    std::function<platform::SocketOwner(const platform::UdpReceiverLook& look)> owner =
        platform::udp_receiver_owner;
};

// Vantorel's end of a run: whether a program receives where the bridge sends telemetry, one look
// at the socket table at a time, and when the last datagram came from the peer.
//
// A line is logged when the answer becomes another known one (the first known answer included),
// and again while receiving when another socket receives; an unknown answer logs nothing, and
// the known answer after it is logged as a change.
class VantorelWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit VantorelWatch(UdpReceiverLookups lookups = {});

    // Looks for the receiver of datagrams sent to `peer`, the bridge's own socket at `own` left
    // out. A peer off the loopback network is not looked up: its answer is unknown.
    void look(const UdpBridgeConfig& config, const platform::UdpEndpoint& peer,
              const platform::UdpEndpoint& own);

    // The latest look's answer (unknown before the first).
    VantorelReceiver receiver() const { return receiver_; }

    // A datagram came from the peer at `when`.
    void heard(Clock::time_point when) { heard_at_ = when; }
    // The datagrams taken from the peer so far, a count the run keeps anyway: a new count dates
    // the last of them to `now`, so that the busy path reads no clock per datagram.
    void taken(std::uint64_t datagrams, Clock::time_point now) {
        if (datagrams != taken_) {
            taken_ = datagrams;
            heard_at_ = now;
        }
    }
    // Seconds since the last datagram from the peer; absent while none came.
    std::optional<double> seconds_since_heard(Clock::time_point now) const;

private:
    UdpReceiverLookups lookups_;
    std::optional<platform::UdpEndpoint> looked_at_;  // the peer of the latest look
    platform::UdpReceiverLook answer_{};              // the latest look
    VantorelReceiver receiver_ = VantorelReceiver::unknown;
    std::uint64_t taken_ = 0;
    std::optional<Clock::time_point> heard_at_;
};

// The host the sender filter lets datagrams in from, read once at the start of a run: the
// configured peer host when both the peer's host and port are configured, absent (any sender)
// otherwise. Throws std::invalid_argument for a host that is not dotted decimal.
std::optional<platform::Ipv4Address> filtered_peer_host(const UdpBridgeConfig& config);

// Whether the sender filter (filtered_peer_host) lets a datagram from `sender` in.
inline bool from_peer_host(const std::optional<platform::Ipv4Address>& peer_host,
                           const platform::UdpEndpoint& sender) {
    return !peer_host || sender.address == *peer_host;
}

// "（Vantorel.exe，PID 4242）" when both are known, "（Vantorel.exe）" with the program alone,
// nothing otherwise.
std::string socket_owner_text(const platform::SocketOwner& owner);

// Logs the `count`th datagram dropped because it came from another host than the configured
// peer host, thinned like the other drops.
void log_foreign_datagram(const UdpBridgeConfig& config, const platform::UdpEndpoint& sender,
                          std::uint64_t count);

}  // namespace talo::detail
