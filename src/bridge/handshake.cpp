/*
 * Asks a module over CAN FD to switch its debug channel and waits for the answer. The exchange
 * builds the request and both possible answers once, flushes the adapter, then sends and listens
 * up to handshake_repeat times. An acceptance, a refusal or a stop ends it; after an unanswered
 * window a BusObservation samples the bus state. Those samples choose the hint that is logged and
 * carried by the final time-out error.
 */
#include "bridge/handshake.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo {

namespace {

using Clock = std::chrono::steady_clock;

// "{command:02X}": two upper-case digits at least, a sign in front of a negative value.
std::string command_hex(std::int64_t command) {
    std::string text = command < 0 ? "-" : "";
    // Adding 1 before the negation and again after it, in unsigned arithmetic, keeps the lowest
    // int64 value from overflowing: -5 becomes 4, then 5.
    const auto magnitude = command < 0 ? static_cast<std::uint64_t>(-(command + 1)) + 1U
                                       : static_cast<std::uint64_t>(command);
    text += hex_upper(magnitude, 2);
    return text;
}

void validate_command(std::int64_t command) {
    if (command != TALO_DEBUG_HANDSHAKE_CMD_USB && command != TALO_DEBUG_HANDSHAKE_CMD_CANFD) {
        throw std::invalid_argument("不支持的调试握手命令: 0x" + command_hex(command));
    }
}

// The cast of module_id loses nothing as long as the caller has validated it to 1..127, as both
// builders below do.
Bytes handshake_frame(std::uint8_t command_byte, std::int64_t module_id) {
    return {TALO_DEBUG_HANDSHAKE_HEAD, command_byte, static_cast<std::uint8_t>(module_id),
            TALO_DEBUG_HANDSHAKE_TAIL};
}

// The pause between two requests; with a stop check it is cut into short naps that look at it.
void pause_between_attempts(const UdpBridgeConfig& config,
                            const detail::StopCheck& stop_requested) {
    const auto pause = std::chrono::milliseconds(std::max(0, config.handshake_interval_ms));
    if (!stop_requested) {
        std::this_thread::sleep_for(pause);
        return;
    }
    constexpr auto kNap = std::chrono::milliseconds(10);
    const auto until = Clock::now() + pause;
    for (auto now = Clock::now(); now < until && !stop_requested(); now = Clock::now()) {
        // The last nap is trimmed to the time left: a 25 ms pause asks for naps of 10, 10 and
        // about 5 ms, and a stop is noticed after the nap under way.
        std::this_thread::sleep_for(std::min<Clock::duration>(kNap, until - now));
    }
}

// "CAN 总线状态为错误被动（发送错误计数=128 接收错误计数=0）"
std::string state_text(const BusState& state) {
    const std::string counters = bus_error_counters(state);
    return "CAN 总线状态为" + bus_state_name(state.kind) +
           (counters.empty() ? "" : "（" + counters + "）");
}

}  // namespace

Bytes build_debug_handshake_request(std::int64_t command, std::int64_t module_id) {
    const auto id = detail::validate_module_id(module_id);
    validate_command(command);
    return handshake_frame(static_cast<std::uint8_t>(command), id);
}

Bytes build_debug_handshake_ack(std::int64_t command, std::int64_t module_id, bool ok) {
    const auto id = detail::validate_module_id(module_id);
    validate_command(command);
    const std::uint8_t base =
        ok ? TALO_DEBUG_HANDSHAKE_ACK_OK_BASE : TALO_DEBUG_HANDSHAKE_ACK_FAIL_BASE;
    // The commands 0 and 1 share no bits with the bases, so OR keeps both parts readable: command
    // 1 is accepted with 0x81 and refused with 0xC1.
    return handshake_frame(static_cast<std::uint8_t>(base | command), id);
}

HandshakeTimeoutError::HandshakeTimeoutError(const std::string& message, std::string hint)
    : TransportError(message), hint_(std::move(hint)) {}

HandshakeTimeoutError::~HandshakeTimeoutError() = default;

namespace detail {

void BusObservation::look(CanFdAdapterLike& adapter) {
    try {
        adapter.check_bus_state();
    } catch (const TransportError&) {
        // A lost box or a lasting bus-off: the state it left is noted below, and the receives
        // report a box that is gone.
    }
    const BusState state = adapter.bus_state();
    // An unknown state leaves the earlier notes alone, so `last` is the latest known state.
    if (state.kind == BusStateKind::unknown) {
        return;
    }
    if (!first) {
        first = state;
    }
    last = state;
    // The first error state is kept even if the bus recovers later, so the hint still points at
    // the wiring.
    if (!errors && shows_bus_errors(state.kind)) {
        errors = state;
    }
}

bool BusObservation::tx_errors_rose() const {
    // A missing counter counts as no rise, and so does a single read, where first and last are the
    // same: it takes two reads, such as 8 and then 24.
    return first && last && first->tx_errors && last->tx_errors &&
           *last->tx_errors > *first->tx_errors;
}

std::string no_answer_hint(const BusObservation& seen) {
    constexpr const char* kPrefix = "配对提示: ";
    constexpr const char* kCheckBus = "请检查接线、终端电阻，以及 CANFD 速率是否与模组一致";
    // The strongest evidence is tried first: an error state seen, then a rising counter, then any
    // known state, then nothing known.
    if (seen.errors) {
        return kPrefix + std::string("握手期间 ") + state_text(*seen.errors) +
               "，发出的帧无人应答；" + kCheckBus;
    }
    if (seen.tx_errors_rose()) {
        // All four optionals read here are set, because tx_errors_rose() returned true.
        return kPrefix + std::string("握手期间发送错误计数从 ") +
               std::to_string(*seen.first->tx_errors) + " 升到 " +
               std::to_string(*seen.last->tx_errors) + "，发出的帧无人应答；" + kCheckBus;
    }
    // A CAN sender's error counter rises when no node acknowledges its frame, so a known state
    // with neither errors nor a rise is taken to mean that the frames were acknowledged.
    if (seen.last) {
        return kPrefix + std::string("握手期间 ") + state_text(*seen.last) +
               "，发出的帧已被应答，但模组没有回答；请检查模组 ID 是否正确、模组是否上电";
    }
    return kPrefix + std::string(
                         "握手期间未能读取 CAN 总线状态；请检查接线、终端电阻、CANFD "
                         "速率，以及模组 ID、模组是否上电");
}

std::int64_t validate_module_id(std::int64_t module_id) {
    if (module_id < 1 || module_id > 127) {
        throw std::invalid_argument("模组 ID 超出范围，应为 1..127: " + std::to_string(module_id));
    }
    return module_id;
}

std::string handshake_command_name(std::int64_t command) {
    if (command == TALO_DEBUG_HANDSHAKE_CMD_CANFD) {
        return "切换到 CANFD";
    }
    if (command == TALO_DEBUG_HANDSHAKE_CMD_USB) {
        return "切换到 USB";
    }
    return "未知命令 0x" + command_hex(command);
}

AckResult wait_handshake_ack(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             const Bytes& expected_ack, const Bytes& fail_ack,
                             const StopCheck& stop_requested) {
    const auto window = std::chrono::milliseconds(std::max(1, config.handshake_timeout_ms));
    const int poll_limit_ms = std::max(1, config.can_poll_timeout_ms);
    // Fixed before the loop, so frames that do not match cannot lengthen the window.
    const auto deadline = Clock::now() + window;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (stop_requested && stop_requested()) {
            return AckResult::stopped;
        }
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast above drops fractions of a millisecond, so the last poll could get a wait of 0;
        // it gets 1 instead. With 250 ms left and a limit of 100, idle polls ask for 100, 100 and
        // 50, and the stop check runs before each.
        const int wait_ms = static_cast<int>(std::max<std::int64_t>(1, left_ms));
        const auto frame = adapter.recv(std::min(wait_ms, poll_limit_ms));
        if (!frame || frame->arbitration_id() != config.can_rx_id) {
            continue;
        }
        // All four bytes must match, so an answer for another module ID or command is passed over
        // and the wait goes on.
        if (std::ranges::equal(frame->data(), expected_ack)) {
            return AckResult::accepted;
        }
        if (std::ranges::equal(frame->data(), fail_ack)) {
            return AckResult::refused;
        }
    }
    return AckResult::no_answer;
}

void perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command) {
    // An empty stop check can never end the exchange, so the result can only be true and is
    // dropped.
    perform_debug_handshake(adapter, config, command, StopCheck{});
}

bool perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command, const StopCheck& stop_requested,
                             HandshakeLog logging) {
    const auto say = [&](const std::string& line) {
        if (logging == HandshakeLog::logged) {
            log(config, line);
        }
    };
    // Checked before the adapter is touched: bad settings throw with nothing flushed or sent.
    const auto module_id = validate_module_id(config.module_id);
    validate_command(command);
    const Bytes request = build_debug_handshake_request(command, module_id);
    const Bytes expected_ack = build_debug_handshake_ack(command, module_id, true);
    const Bytes fail_ack = build_debug_handshake_ack(command, module_id, false);
    const std::string command_name = handshake_command_name(command);
    const std::string subject = command_name + " module_id=" + std::to_string(module_id);

    // An old answer still queued would look just like a new one. The flush runs once, not before
    // each attempt, so a late answer to one request still counts in the next window.
    try {
        adapter.flush_rx();
    } catch (const TransportError&) {
        throw;
    } catch (const std::exception&) {
        // Only a transport failure ends the exchange; any other failure of the flush is ignored.
    }

    BusObservation seen;
    // A repeat count of 0 or less still makes one attempt.
    const int attempts = std::max(1, config.handshake_repeat);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // An exception from the send leaves the function at once; only silence leads to another
        // attempt.
        adapter.send_fd(CanFdFrame(config.can_tx_id, request));
        say("握手第 " + std::to_string(attempt) + " 次: 已在 0x" +
            hex_upper(static_cast<std::uint64_t>(config.can_tx_id), 3) + " 发送 " + subject +
            " payload=" + hex_bytes(request));
        switch (wait_handshake_ack(adapter, config, expected_ack, fail_ack, stop_requested)) {
            case AckResult::accepted:
                say("握手应答成功: " + subject);
                return true;
            case AckResult::refused:
                throw HandshakeRefusedError("设备返回失败握手应答，拒绝 " + subject + ": " +
                                            hex_bytes(fail_ack));
            case AckResult::stopped:
                return false;
            case AckResult::no_answer:
                // Leaves the switch, not the loop: the bus is looked at and the next attempt
                // follows.
                break;
        }
        seen.look(adapter);
        // No pause follows the last attempt: three attempts make two pauses.
        if (attempt < attempts) {
            pause_between_attempts(config, stop_requested);
        }
    }
    std::string hint = no_answer_hint(seen);
    say(hint);
    throw HandshakeTimeoutError(
        "等待 0x" + hex_upper(static_cast<std::uint64_t>(config.can_rx_id), 3) + " 上的 " +
            subject + " 握手应答超时；期望 " + hex_bytes(expected_ack),
        std::move(hint));
}

}  // namespace detail

}  // namespace talo
