#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "bridge/bridge_stats.hpp"
#include "bridge/datagram_frames.hpp"
#include "bridge/module_watch.hpp"
#include "bridge/traffic_recorder.hpp"
#include "bridge/vantorel_watch.hpp"
#include "platform/readiness.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/anopt_v8.hpp"
#include "transport/adapter.hpp"
#include "transport/bus_load.hpp"
#include "transport/can_frame.hpp"

namespace talo {

namespace detail {

// Bytes the pump receives a datagram into: more than any IPv4 datagram holds.
inline constexpr std::size_t UDP_RECEIVE_BUFFER_BYTES = 65'536;

// Most datagrams one pass takes from the socket before it serves the bus, so that a host that
// sends without pause neither starves the module's frames nor delays a stop.
inline constexpr int UDP_BATCH_DATAGRAMS = 16;

// Most CAN frames one pass hands to the bus before it serves the bus's side (a datagram is never
// split between passes): once the box's transmit queue is full, each frame waits for its turn on
// the bus, and the module's frames must still be read before the box's receive queue overflows.
inline constexpr std::uint64_t UDP_BATCH_FRAMES = 64;

// How long the pump keeps looking without sleeping after either side last had something: traffic
// that comes back to back (a host waiting for each answer) then never waits for a wake-up, and
// a quiet bridge sleeps.
inline constexpr std::chrono::microseconds PUMP_SPIN_AFTER_WORK{50};

using Peer = std::optional<platform::UdpEndpoint>;
using MonotonicClock = std::chrono::steady_clock;

// Turns Windows' UDP connection-reset reports off before binding, where the platform has them.
void disable_windows_udp_connreset(platform::UdpSocket& socket, const UdpBridgeConfig& config);
bool is_udp_connection_reset(const std::system_error& error);
// Counts one tolerated reset report; logs the 1st, 2nd, 3rd and every 100th.
void record_udp_reset(const UdpBridgeConfig& config, BridgeStats& stats, std::string_view direction,
                      const std::system_error& error);
// Counts one send or receive the network refused for a while; logs like the reset reports.
void record_udp_network_error(const UdpBridgeConfig& config, BridgeStats& stats,
                              std::string_view direction, const std::system_error& error);

// Repeated events are logged at their 1st, 2nd, 3rd and every 100th time.
bool thinned_out(std::uint64_t count);

// The main loop of one bridge run and what it carries from pass to pass.
//
// A pass takes a batch of datagrams from the socket, a batch of frames from the bus, and logs
// the rate line when it is due; with the rate line, about once a second, it has the adapter
// check the bus's state. Once both sides have been quiet for PUMP_SPIN_AFTER_WORK it sleeps before
// each pass, at most can_poll_timeout_ms:
// on the socket and on the adapter's wait handle at once where the adapter has one, otherwise on
// the socket alone (the bus is then asked without waiting after the sleep). As soon as either
// side has something it runs passes back to back without sleeping.
//
// Once a second it also watches both ends: whether a program receives where telemetry goes (the
// socket table, through `lookups`) and whether the module still sends.
class BridgePump {
public:
    BridgePump(platform::UdpSocket& socket, CanFdAdapterLike& adapter,
               const UdpBridgeConfig& config, Peer peer,
               MonotonicClock::time_point started = MonotonicClock::now(),
               UdpReceiverLookups lookups = {});

    // Hands every datagram received and sent to `recorder` from now on (it must outlive the
    // pump's use of it).
    void record_to(TrafficRecorder& recorder);

    // Passes until `stop_requested` says so; checked before every pass, the first included, and
    // between the datagrams of a pass.
    void run(const std::function<bool()>& stop_requested);

    // Takes at most UDP_BATCH_DATAGRAMS datagrams from the socket towards the bus, and no more
    // once their frames reach UDP_BATCH_FRAMES; true when it stopped at a bound (or at a stop
    // request) with more possibly waiting.
    bool service_udp();
    // Up to CAN_BATCH_FRAMES receives from the bus, without waiting, until one finds the queue
    // empty (a frame the adapter dropped does not end the pass); complete ANO PT V8 frames go to
    // the peer. True when a frame was read (on any identifier, dropped ones included).
    bool service_can();
    // When at least a second has passed since the last rate line: has the adapter check the
    // bus's state (which may throw), logs a line when the state changed to another known one
    // ("CAN 总线状态: …"), looks at both ends (Vantorel's receiver, a module gone quiet), then
    // logs the rate line and hands the run's status to the config's status handler. Called
    // after every pass: it notes the time of the pass's datagrams from the peer.
    void log_periodic_stats(MonotonicClock::time_point now);

    // What the run waits for while it drops the host's datagrams.
    enum class Waiting { box, module };
    // While the run waits for its box or its module: sleeps until a datagram may be waiting or
    // `timeout` has passed, then reads and drops what the socket holds (at most
    // UDP_BATCH_DATAGRAMS), logged thinned with what the run waits for; one from the peer's host
    // still counts as a sign of the peer.
    void drop_datagrams_while_waiting(std::chrono::milliseconds timeout,
                                      Waiting waiting = Waiting::box);
    // Before relaying again after a gap: a frame the module had begun before it is forgotten,
    // and the next rate line, and the module's silence, count from now. Vantorel's receiver is
    // remembered: the same answer is not logged again.
    void restart_after_gap(MonotonicClock::time_point now = MonotonicClock::now());

    const BridgeStats& stats() const { return stats_; }
    const Peer& peer() const { return peer_; }

private:
    bool stop_requested() const { return stop_requested_ != nullptr && (*stop_requested_)(); }
    void apply_peer_rules(const platform::UdpEndpoint& sender);
    void drop_oversize(const platform::ReceivedDatagram& datagram);
    void send_to_peer(std::span<const std::uint8_t> anopt_frame);
    // Takes the adapter's state and error frames into the stats; logs a changed state. Returns
    // the state.
    BusState follow_bus_state();
    void report_status(const BusState& bus, const StatsCounts& counts, double elapsed,
                       MonotonicClock::time_point now);
    // What one receive from the socket brought: a datagram (in datagram_), nothing waiting, or
    // a receive the network refused for a while (a reset report or a transient error, counted).
    struct Receive {
        enum class Kind { datagram, empty, refused };
        Kind kind = Kind::empty;
        platform::ReceivedDatagram datagram{};
    };
    // One receive from the non-blocking socket, with no look before it.
    Receive receive(platform::UdpEndpoint& sender);

    platform::UdpSocket& socket_;
    CanFdAdapterLike& adapter_;
    const UdpBridgeConfig& config_;
    Peer peer_;
    // The sender filter's host (filtered_peer_host), read once.
    std::optional<platform::Ipv4Address> peer_host_;
    // The bus brings the host's bytes one CAN FD payload at a time.
    AnoPtV8FrameParser parser_{CANFD_MAX_PAYLOAD};
    BridgeStats stats_;
    std::size_t max_datagram_;  // udp_max_datagram; longer datagrams are dropped whole
    std::vector<std::uint8_t> datagram_;
    std::vector<CanFdFrame> frames_;  // a datagram's frames, room kept for the longest one
    MonotonicClock::time_point last_rate_time_;
    StatsCounts last_rate_counts_{};
    double last_rate_bus_seconds_ = 0;
    FrameTimer frame_timer_;
    // The state the last state line named (unknown: none yet); the adapter's error frames at
    // its last look (an adapter opened again counts from 0).
    BusStateKind logged_state_ = BusStateKind::unknown;
    std::uint64_t adapter_error_frames_ = 0;
    platform::SocketWaiter waiter_;
    const std::function<bool()>* stop_requested_ = nullptr;
    bool datagram_taken_ = false;  // since the last look: the socket had something
    TrafficRecorder* recorder_ = nullptr;
    platform::UdpEndpoint local_;  // the socket's address, for the recording and the table
    VantorelWatch vantorel_;
    ModuleWatch module_watch_;
};

}  // namespace detail

}  // namespace talo
