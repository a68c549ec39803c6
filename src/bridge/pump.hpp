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

// CAN FD payload lengths a datagram is cut into, largest first.
inline constexpr std::array<std::int64_t, 8> CANFD_SUPPORTED_PAYLOAD_LENGTHS{64, 48, 32, 24,
                                                                             20, 16, 12, 8};

// Length of the next chunk for `remaining` bytes: the largest ladder length that fits, or the
// remainder itself below 8. Throws std::invalid_argument for 0 or less.
std::int64_t select_canfd_payload_len(std::int64_t remaining);

namespace detail {

// Traffic counters of one bridge run.
struct BridgeStats {
    std::uint64_t udp_rx_packets = 0;
    std::uint64_t udp_rx_bytes = 0;
    std::uint64_t udp_tx_packets = 0;
    std::uint64_t udp_tx_bytes = 0;
    std::uint64_t udp_reset_events = 0;
    std::uint64_t can_rx_frames = 0;
    std::uint64_t can_rx_bytes = 0;
    std::uint64_t can_tx_frames = 0;
    std::uint64_t can_tx_bytes = 0;
    std::uint64_t anopt_frames_to_udp = 0;
    std::uint64_t dropped_anopt_frames = 0;
    std::uint64_t udp_oversize_datagrams = 0;  // longer than udp_max_datagram, dropped whole
    // Sends and receives that the network refused for a while (a full buffer, no route, an
    // interface going away); the datagram is dropped and the run goes on.
    std::uint64_t udp_network_errors = 0;
    // Datagrams from the host read and dropped while the run waited for its box: commands meant
    // for a moment that has passed never reach the module.
    std::uint64_t udp_dropped_while_waiting = 0;
    // Datagrams from another host than the configured peer host, dropped.
    std::uint64_t udp_foreign_datagrams = 0;
    // Datagrams sent to the peer while the latest look at the socket table found nobody
    // receiving there.
    std::uint64_t udp_tx_unreceived = 0;
    // Error frames the box reported (never relayed).
    std::uint64_t can_error_frames = 0;
    // Seconds the bus spent carrying the frames sent and received (all identifiers read).
    double can_bus_seconds = 0;
};

// Bytes the pump receives a datagram into: more than any IPv4 datagram holds.
inline constexpr std::size_t UDP_RECEIVE_BUFFER_BYTES = 65'536;

// Most datagrams one pass takes from the socket before it serves the bus, so that a host that
// sends without pause neither starves the module's frames nor delays a stop.
inline constexpr int UDP_BATCH_DATAGRAMS = 16;

// How long the pump keeps looking without sleeping after either side last had something: traffic
// that comes back to back (a host waiting for each answer) then never waits for a wake-up, and
// a quiet bridge sleeps.
inline constexpr std::chrono::microseconds PUMP_SPIN_AFTER_WORK{50};

// udp_rx_packets, udp_tx_packets, can_rx_frames, can_tx_frames.
using StatsCounts = std::array<std::uint64_t, 4>;
StatsCounts stats_counts(const BridgeStats& stats);

using Peer = std::optional<platform::UdpEndpoint>;
using MonotonicClock = std::chrono::steady_clock;

// Cuts one datagram into CAN FD frames on can_tx_id and hands them to the adapter in one call.
// The frames the interface accepted are counted, also when it fails half-way.
void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload);
// The same, adding each frame's time on the bus to the stats.
void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload, const FrameTimer& timer);
// The same, cutting into `frames` (emptied first), whose room a caller keeps from datagram to
// datagram.
void send_bytes_to_can(CanFdAdapterLike& adapter, const UdpBridgeConfig& config, BridgeStats& stats,
                       std::span<const std::uint8_t> payload, const FrameTimer& timer,
                       std::vector<CanFdFrame>& frames);
// Room for the frames a datagram of `payload_bytes` is cut into.
std::size_t frames_for(std::size_t payload_bytes);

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

    // Takes at most UDP_BATCH_DATAGRAMS datagrams from the socket towards the bus; true when it
    // stopped at that bound (or at a stop request) with more possibly waiting.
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
    void send_to_peer(const Bytes& anopt_frame);
    // Takes the adapter's state and error frames into the stats; logs a changed state. Returns
    // the state.
    BusState follow_bus_state();
    void report_status(const BusState& bus, const StatsCounts& counts, double elapsed,
                       MonotonicClock::time_point now);
    // One datagram from the socket into datagram_; nothing when the network refused it for a
    // while (counted) or nothing was there after all.
    std::optional<platform::ReceivedDatagram> receive(platform::UdpEndpoint& sender);

    platform::UdpSocket& socket_;
    CanFdAdapterLike& adapter_;
    const UdpBridgeConfig& config_;
    Peer peer_;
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
