#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/bus_config.hpp"
#include "transport/adapter.hpp"
#include "transport/bus_state.hpp"

namespace talo {

// Identifier on which the module sends its debug stream and its handshake answers.
inline constexpr std::int64_t TALO_DEBUG_CANFD_DEV_TO_HOST_ID = 0x790;
// Identifier on which the host sends bridged data and handshake requests.
inline constexpr std::int64_t TALO_DEBUG_CANFD_HOST_TO_DEV_ID = 0x791;

// A thread-safe flag that starts cleared and is only ever set.
class EventFlag {
public:
    void set();
    bool is_set() const;
    // Waits until the flag is set or the time is up; true when it is set.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::atomic<bool> set_{false};
};

// Receives one log line. Called on the thread that runs the bridge.
using LogHandler = std::function<void(const std::string&)>;

// Whether a program receives datagrams where the bridge sends telemetry, as the system's socket
// table tells: unknown for a peer off this machine or a table that cannot be read.
enum class VantorelReceiver { unknown, receiving, nobody };

// What a run reports about itself once a second while it relays, with its rate line.
struct BridgeStatus {
    // The controller's state at the adapter's latest read.
    BusState bus{};
    // Share of the last second the bus spent carrying the frames this bridge sent and received,
    // in percent; frames between other nodes are not seen, so it is a lower bound ("≈").
    double bus_load_percent = 0;
    // Per second over the last second, rounded as in the rate line.
    long long can_rx_per_second = 0;  // frames on the module's identifier
    long long can_tx_per_second = 0;
    long long udp_rx_per_second = 0;
    long long udp_tx_per_second = 0;
    // Since the run started: error frames the box reported, and datagrams lost on their way
    // (too long, sent while the box was away, refused by the network, from a sender other than
    // the configured peer host, or complete frames from the module before the host was known).
    std::uint64_t can_error_frames = 0;
    std::uint64_t datagrams_dropped = 0;

    // Vantorel's end: whether a program receives where telemetry goes, at the latest look.
    VantorelReceiver vantorel = VantorelReceiver::unknown;
    // Since the last datagram from Vantorel, in seconds; absent while none came in this run.
    std::optional<double> seconds_since_vantorel{};
    // Since the run started: datagrams sent while nobody received them, and datagrams from a
    // sender other than the configured peer host (dropped).
    std::uint64_t datagrams_unreceived = 0;
    std::uint64_t datagrams_from_others = 0;

    bool operator==(const BridgeStatus&) const = default;
};

// What a run is doing, reported whenever it changes.
struct RunPhase {
    enum class Kind {
        opening,             // opening the box
        pairing,             // the start handshake with module_id
        relaying,            // paired: relays between UDP and CAN FD
        waiting_for_box,     // the box failed: closed, opened again once a second
        waiting_for_module,  // the box is open and well, the module does not answer
    };
    Kind kind = Kind::opening;
    std::int64_t module_id = 1;
    // waiting_for_module: the bus state read during the latest pairing, and the hint of the
    // first attempt that went unanswered.
    BusState bus{};
    std::string hint{};

    bool operator==(const RunPhase&) const = default;
};

// What the adapter offers, reported after each open of the box: what a diagnostic report takes
// from a run that holds the box instead of opening it a second time.
struct AdapterOpened {
    AdapterCapabilities capabilities;
    bool operator==(const AdapterOpened&) const = default;
};

// One report of a run: its status once a second while it relays, its phase when it changes, or
// its adapter after an open.
using RunReport = std::variant<BridgeStatus, RunPhase, AdapterOpened>;

// Receives a run's reports. Called on the thread that runs the bridge.
using StatusHandler = std::function<void(const RunReport&)>;

// The ports of a bridge unless the user sets others: it listens on the first and sends to
// Vantorel on the second.
inline constexpr int DEFAULT_UDP_BIND_PORT = 9000;
inline constexpr int DEFAULT_UDP_PEER_PORT = 9001;

// One bridge run from end to end. Change a copy, never the original.
struct UdpBridgeConfig {
    BusConfig bus{};
    // The address the bridge's socket binds, dotted decimal; empty or "0.0.0.0": every
    // interface. Absent: decided from the sender filter when the socket is bound
    // (udp_bind_host_for).
    std::optional<std::string> udp_bind_host{};
    int udp_bind_port = DEFAULT_UDP_BIND_PORT;
    std::optional<std::string> udp_peer_host{};
    std::optional<int> udp_peer_port = DEFAULT_UDP_PEER_PORT;
    std::int64_t can_tx_id = TALO_DEBUG_CANFD_HOST_TO_DEV_ID;
    std::int64_t can_rx_id = TALO_DEBUG_CANFD_DEV_TO_HOST_ID;
    int can_poll_timeout_ms = 1;
    int udp_max_datagram = 4096;
    bool verbose = false;
    std::int64_t module_id = 1;
    bool startup_handshake = true;
    int handshake_repeat = 3;
    int handshake_interval_ms = 50;
    int handshake_timeout_ms = 500;
    bool release_usb_on_exit = false;
    bool handshake_only = false;
    // Rides through a lost box, a bus-off or a module that does not answer: the run closes the
    // adapter, opens and pairs again once a second and relays again on the same socket.
    bool reconnect = false;
    // A pcapng file that receives the run's CAN FD frames and UDP datagrams; absent: no recording.
    std::optional<std::filesystem::path> record_path{};
    std::shared_ptr<EventFlag> stop_event{};
    LogHandler log_handler{};
    StatusHandler status_handler{};
};

// The address a run binds: `udp_bind_host` when given. Otherwise "127.0.0.1" where the sender
// filter accepts datagrams from 127.0.0.1 only (peer host "127.0.0.1" with a peer port): only
// local senders are served, and a socket on the loopback interface makes the system's firewall
// ask nothing. Else "0.0.0.0", every interface (a peer elsewhere, or one learnt from senders).
std::string udp_bind_host_for(const UdpBridgeConfig& config);

namespace detail {

// The one routing rule for the bridge's log lines: the hook if set, else standard output when
// verbose, else nowhere.
void log(const UdpBridgeConfig& config, std::string_view message);
// Hands a report to the status handler, if one is set.
void report(const UdpBridgeConfig& config, const RunReport& report);
// Reports the phase `kind` for the run's module.
void report_phase(const UdpBridgeConfig& config, RunPhase::Kind kind);

}  // namespace detail

}  // namespace talo
