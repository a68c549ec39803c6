#include "bridge/reconnect.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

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

// The hint of a pairing that went unanswered; absent for any other failure.
std::optional<std::string> unanswered_hint(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HandshakeTimeoutError& error) {
        return error.hint();
    } catch (...) {
        return std::nullopt;
    }
}

// One ride through a failure: which wait the run is in, and its attempts.
class Ride {
public:
    Ride(RunBox& box, const UdpBridgeConfig& config, BridgePump& pump,
         const StopCheck& stop_requested)
        : box_(box), config_(config), pump_(pump), stop_requested_(stop_requested) {}

    ReconnectEnd run(const std::exception_ptr& failure);

private:
    using Waiting = BridgePump::Waiting;

    // The next wait after `failure`: for the module when the box is open and its bus is not
    // off and the module did not answer, for the box otherwise.
    void follow(const std::exception_ptr& failure);
    void wait_for_box(const std::exception_ptr& failure);
    // With the bus state read during the pairing and the pairing's hint.
    void wait_for_module(const BusState& bus, std::string hint);
    // Opens (when waiting for the box) and pairs; false when a stop cut the pairing short.
    bool attempt(bool logged);
    std::string attempt_failed_line(const std::exception_ptr& error) const;
    std::string paired_line() const;

    RunBox& box_;
    const UdpBridgeConfig& config_;
    BridgePump& pump_;
    const StopCheck& stop_requested_;

    std::optional<Waiting> waiting_;  // the wait the ride is in, once it has begun one
    bool waited_for_box_ = false;     // in this ride: the box failed at least once
    Clock::time_point since_{};       // the failure that began the ride
    Clock::time_point next_attempt_{};
    std::uint64_t attempts_ = 0;  // in the current wait
    RunPhase module_phase_{};     // reported while the run waits for its module
};

ReconnectEnd Ride::run(const std::exception_ptr& failure) {
    since_ = Clock::now();
    follow(failure);
    for (;;) {
        if (stop_requested_()) {
            return ReconnectEnd::stopped;
        }
        const auto now = Clock::now();
        if (now < next_attempt_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_attempt_ - now);
            pump_.drop_datagrams_while_waiting(std::min(RECONNECT_NAP, left), *waiting_);
            continue;
        }
        attempts_ += 1;
        next_attempt_ = now + RECONNECT_INTERVAL;
        const bool logged = !thinned_out(attempts_);
        try {
            if (!attempt(logged)) {
                if (waiting_ == Waiting::box) {
                    box_.close_keeping_failure();
                }
                return ReconnectEnd::stopped;
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!heals_by_waiting(error)) {
                box_.close_keeping_failure();
                throw;
            }
            if (logged) {
                log(config_, attempt_failed_line(error));
            }
            follow(error);
            continue;
        }
        log(config_, paired_line());
        return ReconnectEnd::paired;
    }
}

void Ride::follow(const std::exception_ptr& failure) {
    auto hint = unanswered_hint(failure);
    const BusState bus = box_.is_open() ? box_.adapter().bus_state() : BusState{};
    if (hint && box_.is_open() && bus.kind != BusStateKind::bus_off) {
        if (waiting_ == Waiting::module) {
            // Another unanswered attempt: the strip follows the bus, the first hint stands.
            if (bus != module_phase_.bus) {
                module_phase_.bus = bus;
                report(config_, module_phase_);
            }
            return;
        }
        wait_for_module(bus, std::move(*hint));
        return;
    }
    if (waiting_ == Waiting::box) {
        box_.close_keeping_failure();  // one more attempt failed: the wait goes on
        return;
    }
    wait_for_box(failure);
}

void Ride::wait_for_box(const std::exception_ptr& failure) {
    log(config_, "CAN 通信中断：" + describe_error(failure));
    box_.close_keeping_failure();
    log(config_, RECONNECT_WAITING_LINE);
    report_phase(config_, RunPhase::Kind::waiting_for_box);
    waiting_ = Waiting::box;
    waited_for_box_ = true;
    attempts_ = 0;
    next_attempt_ = Clock::now() + RECONNECT_INTERVAL;
}

void Ride::wait_for_module(const BusState& bus, std::string hint) {
    log(config_, waiting_for_module_line(config_.module_id));
    module_phase_ = RunPhase{.kind = RunPhase::Kind::waiting_for_module,
                             .module_id = config_.module_id,
                             .bus = bus,
                             .hint = std::move(hint)};
    report(config_, module_phase_);
    waiting_ = Waiting::module;
    attempts_ = 0;
    next_attempt_ = Clock::now() + RECONNECT_INTERVAL;
}

bool Ride::attempt(bool logged) {
    if (waiting_ == Waiting::box) {
        box_.open();
    }
    if (!config_.startup_handshake) {
        return true;
    }
    return perform_debug_handshake(box_.adapter(), config_, TALO_DEBUG_HANDSHAKE_CMD_CANFD,
                                   stop_requested_,
                                   logged ? HandshakeLog::logged : HandshakeLog::quiet);
}

std::string Ride::attempt_failed_line(const std::exception_ptr& error) const {
    return std::string(waiting_ == Waiting::box ? "重连第 " : "重新配对第 ") +
           std::to_string(attempts_) + " 次未成功：" + describe_error(error);
}

std::string Ride::paired_line() const {
    const std::string elapsed = seconds_text(Clock::now() - since_);
    const std::string attempts = std::to_string(attempts_);
    if (waited_for_box_) {
        return std::string(RECONNECT_RESUMED_PREFIX) + "：中断 " + elapsed +
               " 秒后重新打开并配对成功（第 " + attempts +
               (waiting_ == Waiting::box ? " 次重连）" : " 次重新配对）");
    }
    return "模组已应答：等待 " + elapsed + " 秒后配对成功（第 " + attempts + " 次重新配对）";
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

std::string waiting_for_module_line(std::int64_t module_id) {
    return "等待模组应答：模组 ID " + std::to_string(module_id) + " 没有回答，每秒重新配对一次";
}

ReconnectEnd ride_through(RunBox& box, const UdpBridgeConfig& config, BridgePump& pump,
                          const std::exception_ptr& failure, const StopCheck& stop_requested) {
    return Ride(box, config, pump, stop_requested).run(failure);
}

}  // namespace talo::detail
