/*
 * Runs run_udp_bridge on a background thread and lets a test watch it. The constructor puts its
 * own stop event and log handler into the config before it starts the thread. Log lines and the
 * final result go into outcome_ under mutex_, and changed_ wakes the waiting calls. A test can
 * wait for the start line, send to the address found in it, then call finish(), which stops, joins
 * and copies the outcome.
 */
#include "adapters/run_probe.hpp"

#include <exception>
#include <utility>

#include "bridge/bridge_run.hpp"
#include "transport/error_description.hpp"

namespace talo::testing {

namespace {

// "('127.0.0.1', 40123)" out of the start line.
std::optional<platform::UdpEndpoint> address_in(std::string_view line) {
    const auto open = line.find("udp=('");
    const auto comma = line.find("', ", open);
    const auto close = line.find(')', comma);
    if (open == std::string_view::npos || comma == std::string_view::npos ||
        close == std::string_view::npos) {
        return std::nullopt;
    }
    const auto host_at = open + 6;
    return platform::UdpEndpoint{std::string(line.substr(host_at, comma - host_at)),
                                 std::stoi(std::string(line.substr(comma + 3, close - comma - 3)))};
}

}  // namespace

RunProbe::RunProbe(UdpBridgeConfig config) : config_(std::move(config)) {
    host_.bind("127.0.0.1", 0);
    config_.stop_event = std::make_shared<EventFlag>();
    config_.log_handler = [this](const std::string& line) {
        const std::lock_guard lock(mutex_);
        outcome_.log.push_back(line);
        changed_.notify_all();
    };
    thread_ = std::thread([this] {
        std::optional<int> exit_code;
        std::string error;
        try {
            exit_code = run_udp_bridge(config_);
        } catch (...) {
            error = describe_error(std::current_exception());
        }
        // The run itself holds no lock, because the log handler takes mutex_. Exit code, error and
        // ended_ then change together.
        const std::lock_guard lock(mutex_);
        outcome_.exit_code = exit_code;
        outcome_.error = std::move(error);
        ended_ = true;
        changed_.notify_all();
    });
}

RunProbe::~RunProbe() {
    config_.stop_event->set();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RunProbe::wait_for_line(std::string_view part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    bool found = false;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : outcome_.log) {
            if (line.find(part) != std::string::npos) {
                found = true;
            }
        }
        // The end of the run also stops the wait, so a failed start does not cost the whole
        // timeout.
        return found || ended_;
    });
    return found;
}

bool RunProbe::wait_for_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::optional<platform::UdpEndpoint> RunProbe::wait_until_relaying(
    std::chrono::milliseconds timeout) {
    constexpr std::string_view kStartLine = "UDP 桥接已启动: ";
    if (!wait_for_line(kStartLine, timeout)) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    for (const auto& line : outcome_.log) {
        if (line.starts_with(kStartLine)) {
            return address_in(line);
        }
    }
    return std::nullopt;
}

void RunProbe::send_to_bridge(const std::vector<std::uint8_t>& datagram,
                              const platform::UdpEndpoint& bridge) {
    host_.send_to(datagram, bridge);
}

RunOutcome RunProbe::finish() {
    config_.stop_event->set();
    // Joining comes before locking: the run thread still needs mutex_ to store its result, so the
    // reverse order would deadlock.
    if (thread_.joinable()) {
        thread_.join();
    }
    const std::lock_guard lock(mutex_);
    return outcome_;
}

}  // namespace talo::testing
