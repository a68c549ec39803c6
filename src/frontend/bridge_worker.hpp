#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "bridge/bridge_config.hpp"

namespace talo {

// The entries from a worker to the window.
// A log line of the run.
struct LogEntry {
    std::string text;
    bool operator==(const LogEntry&) const = default;
};
// The run's status, once a second while it relays.
struct StatusEntry {
    BridgeStatus status;
    bool operator==(const StatusEntry&) const = default;
};
// The run's phase, whenever it changes.
struct PhaseEntry {
    RunPhase phase;
    bool operator==(const PhaseEntry&) const = default;
};
// Just before the error of a handshake that went unanswered: what the bus showed and what to
// check.
struct HintEntry {
    std::string text;
    bool operator==(const HintEntry&) const = default;
};
// The error that ended the run: "{kind}: {message}".
struct ErrorEntry {
    std::string text;
    bool operator==(const ErrorEntry&) const = default;
};
// What the run's adapter offers, after each open of the box.
struct AdapterEntry {
    AdapterCapabilities capabilities;
    bool operator==(const AdapterEntry&) const = default;
};
// The run's end with its exit code; always the last entry of a worker.
struct StoppedEntry {
    int exit_code = 0;
    bool operator==(const StoppedEntry&) const = default;
};

using WorkerMessage = std::variant<LogEntry, StatusEntry, PhaseEntry, HintEntry, ErrorEntry,
                                   StoppedEntry, AdapterEntry>;

// "log", "status", "phase", "hint", "error", "stopped" or "adapter", for diagnostics.
std::string_view message_kind(const WorkerMessage& message);
// The text of a log line, a hint or an error; null for the other entries.
const std::string* message_text(const WorkerMessage& message);

// A thread-safe first-in-first-out queue without a size limit.
class MessageQueue {
public:
    void put(WorkerMessage message);
    // The oldest entry, or nothing when the queue is empty; never waits.
    std::optional<WorkerMessage> try_get();

private:
    std::mutex mutex_;
    std::deque<WorkerMessage> entries_;
};

// Runs one bridge run on a background thread named "talo-canfd-bridge" and reports its log
// lines, its error and its end through the message queue. Used once: start, stop, drop.
class BridgeWorker {
public:
    using Run = std::function<int(const UdpBridgeConfig&)>;

    // `run` is run_udp_bridge unless a test hands in another.
    BridgeWorker(const UdpBridgeConfig& config, std::shared_ptr<MessageQueue> messages,
                 Run run = nullptr);
    // A thread that is still running is left to end on its own (it never keeps the process);
    // wait_for_end first to have it end in time.
    ~BridgeWorker();
    BridgeWorker(const BridgeWorker&) = delete;
    BridgeWorker& operator=(const BridgeWorker&) = delete;

    void start();
    // Sets the stop event and returns at once.
    void stop();
    // True from start until the thread body has returned.
    bool running() const;
    // Waits until the thread body has returned, at most `limit`, and joins the thread then.
    // True when no thread is left (also when it was never started).
    bool wait_for_end(std::chrono::milliseconds limit);
    const UdpBridgeConfig& config() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace talo
