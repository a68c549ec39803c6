/*
 * Supplies the stop flag, the choice of bind address and the routing of log lines and reports that
 * a bridge run relies on.
 */
#include "bridge/bridge_config.hpp"

#include <cstdio>
#include <string>

namespace talo {

void EventFlag::set() {
    {
        // Storing under the mutex keeps the change from falling between a waiter's check and its
        // sleep, where the notification would be lost and the waiter would sleep out its timeout.
        const std::lock_guard lock(mutex_);
        set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool EventFlag::is_set() const {
    return set_.load(std::memory_order_acquire);
}

bool EventFlag::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return is_set(); });
}

std::string udp_bind_host_for(const UdpBridgeConfig& config) {
    if (config.udp_bind_host) {
        return *config.udp_bind_host;
    }
    constexpr const char* kLoopback = "127.0.0.1";
    // Compared as text, so "localhost" does not count as loopback; a peer host without a port also
    // falls through to every interface.
    if (config.udp_peer_port && config.udp_peer_host == kLoopback) {
        return kLoopback;
    }
    return "0.0.0.0";
}

namespace detail {

void log(const UdpBridgeConfig& config, std::string_view message) {
    if (config.log_handler) {
        config.log_handler(std::string(message));
        return;
    }
    if (config.verbose) {
        // Written by length, since a string_view need not end in a null character.
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void report(const UdpBridgeConfig& config, const RunReport& report) {
    if (config.status_handler) {
        config.status_handler(report);
    }
}

void report_phase(const UdpBridgeConfig& config, RunPhase::Kind kind) {
    report(config, RunPhase{.kind = kind, .module_id = config.module_id});
}

}  // namespace detail

}  // namespace talo
