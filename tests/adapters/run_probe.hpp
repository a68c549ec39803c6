#pragma once

// One whole bridge run on a thread of its own, watched from the test: its log lines as they
// come, its host-side socket, a stop, and how it ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "platform/udp_socket.hpp"

namespace talo::testing {

struct RunOutcome {
    std::optional<int> exit_code;  // absent when the run ended by an error
    std::string error;             // "{kind}: {message}" as the window shows it; empty on exit
    std::vector<std::string> log;
};

class RunProbe {
public:
    // Starts run_udp_bridge with `config`; its stop event and log handler are the probe's.
    explicit RunProbe(UdpBridgeConfig config);
    ~RunProbe();
    RunProbe(const RunProbe&) = delete;
    RunProbe& operator=(const RunProbe&) = delete;

    // Waits until a log line holds `part` or the run has ended; true for the line.
    bool wait_for_line(std::string_view part, std::chrono::milliseconds timeout);
    // Waits until the run has ended or the time is up; true when it has ended.
    bool wait_for_end(std::chrono::milliseconds timeout);
    // Waits for the start line and returns the bridge's local address from it.
    std::optional<platform::UdpEndpoint> wait_until_relaying(std::chrono::milliseconds timeout);
    // Sends one datagram from the host side to `bridge`.
    void send_to_bridge(const std::vector<std::uint8_t>& datagram,
                        const platform::UdpEndpoint& bridge);
    // Asks the run to stop, waits for its end and tells how it ended.
    RunOutcome finish();

private:
    UdpBridgeConfig config_;
    platform::UdpSocket host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    RunOutcome outcome_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace talo::testing
