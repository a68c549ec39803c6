/*
 * Brings a bridge run back after its CAN side failed: it closes the adapter, then opens and pairs
 * it again at intervals until that works, a stop is requested, or a failure shows up that waiting
 * cannot heal. Between attempts the pump empties the socket. A failed or stopped attempt closes
 * the adapter again, so it is left open only on success; restart_after_gap is then still left to
 * the caller.
 */
#include "bridge/reconnect.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bridge/bridge_run.hpp"
#include "transport/error_description.hpp"
#include "transport/errors.hpp"

namespace talo::detail {

namespace {

using Clock = MonotonicClock;

// "2.6"
std::string seconds_text(Clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
    return text;
}

// One attempt: open, then pair as the run's start does. False when a stop cut the pairing short.
bool open_and_pair(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                   const UdpBridgeConfig& handshake_config, const StopCheck& stop_requested) {
    adapter.open(config.bus);
    if (!config.startup_handshake) {
        // Without a start-up handshake, a successful open already counts as paired.
        return true;
    }
    return perform_debug_handshake(adapter, handshake_config, TALO_DEBUG_HANDSHAKE_CMD_CANFD,
                                   stop_requested);
}

}  // namespace

bool heals_by_waiting(const std::exception_ptr& failure) {
    try {
        // The pointer must not be null. HandshakeRefusedError derives from TransportError, so its
        // handler has to stand first, or a refusal would be retried.
        std::rethrow_exception(failure);
    } catch (const HandshakeRefusedError&) {
        return false;
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void close_keeping_failure(CanFdAdapterLike& adapter, const UdpBridgeConfig& config) {
    // Nothing thrown by close gets out, so the failure being handled is not replaced by a later
    // one.
    try {
        adapter.close();
    } catch (const std::exception& error) {
        log(config, std::string("关闭适配器失败: ") + error.what());
    } catch (...) {
        log(config, "关闭适配器失败");
    }
}

ReconnectEnd wait_and_reconnect(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                                BridgePump& pump, const std::exception_ptr& failure,
                                const StopCheck& stop_requested) {
    log(config, "CAN 通信中断：" + describe_error(failure));
    close_keeping_failure(adapter, config);
    log(config, RECONNECT_WAITING_LINE);

    // Attempts that are not logged pair without their handshake lines too.
    UdpBridgeConfig quiet = config;
    quiet.verbose = false;
    quiet.log_handler = nullptr;

    const auto lost_at = Clock::now();
    // The first attempt waits a full interval too.
    auto next_attempt = lost_at + RECONNECT_INTERVAL;
    std::uint64_t attempts = 0;
    for (;;) {
        if (stop_requested()) {
            return ReconnectEnd::stopped;
        }
        const auto now = Clock::now();
        if (now < next_attempt) {
            // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and a loop
            // without sleep. The cap of RECONNECT_NAP keeps stop requests from waiting out the
            // whole interval.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_attempt - now);
            pump.drop_datagrams_while_waiting(std::min(RECONNECT_NAP, left));
            continue;
        }
        attempts += 1;
        // Counted from the start of the attempt, so one that outlasts the interval is followed by
        // the next without a nap.
        next_attempt = now + RECONNECT_INTERVAL;
        const bool logged = !thinned_out(attempts);
        try {
            if (!open_and_pair(adapter, config, logged ? config : quiet, stop_requested)) {
                // The stop came during pairing, when the adapter was already open.
                close_keeping_failure(adapter, config);
                return ReconnectEnd::stopped;
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            close_keeping_failure(adapter, config);
            if (!heals_by_waiting(error)) {
                // Rethrows the attempt's own error, with the adapter already closed.
                throw;
            }
            if (logged) {
                log(config,
                    "重连第 " + std::to_string(attempts) + " 次未成功：" + describe_error(error));
            }
            continue;
        }
        log(config, std::string(RECONNECT_RESUMED_PREFIX) + "：中断 " +
                        seconds_text(Clock::now() - lost_at) + " 秒后重新打开并配对成功（第 " +
                        std::to_string(attempts) + " 次重连）");
        return ReconnectEnd::paired;
    }
}

}  // namespace talo::detail
