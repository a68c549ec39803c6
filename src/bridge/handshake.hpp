#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/bridge_config.hpp"
#include "transport/adapter.hpp"
#include "transport/can_frame.hpp"
#include "transport/errors.hpp"

namespace talo {

inline constexpr std::uint8_t TALO_DEBUG_HANDSHAKE_HEAD = 0xAB;
inline constexpr std::uint8_t TALO_DEBUG_HANDSHAKE_TAIL = 0xFB;
inline constexpr std::int64_t TALO_DEBUG_HANDSHAKE_CMD_USB = 0;
inline constexpr std::int64_t TALO_DEBUG_HANDSHAKE_CMD_CANFD = 1;
inline constexpr std::uint8_t TALO_DEBUG_HANDSHAKE_ACK_OK_BASE = 0x80;
inline constexpr std::uint8_t TALO_DEBUG_HANDSHAKE_ACK_FAIL_BASE = 0xC0;

// The four request bytes AB cmd id FB. Throws std::invalid_argument for a module ID outside
// 1..127 (checked first) or a command other than 0 and 1.
Bytes build_debug_handshake_request(std::int64_t command, std::int64_t module_id);

// The four answer bytes: an acceptance (cmd | 0x80) when ok, a refusal (cmd | 0xC0) otherwise.
Bytes build_debug_handshake_ack(std::int64_t command, std::int64_t module_id, bool ok);

// Every attempt of a handshake went unanswered. what() is the time-out message; hint() is the
// line logged just before it, which says what the bus showed meanwhile and what to check.
class HandshakeTimeoutError : public TransportError {
public:
    HandshakeTimeoutError(const std::string& message, std::string hint);
    ~HandshakeTimeoutError() override;

    const std::string& hint() const { return hint_; }

private:
    std::string hint_;
};

namespace detail {

// What the bus showed while a handshake went unanswered, from the adapter's once-a-second reads.
struct BusObservation {
    // The first read with a known state, and the latest one.
    std::optional<BusState> first{};
    std::optional<BusState> last{};
    // A read showed warning, error passive or bus-off: the first such read.
    std::optional<BusState> errors{};

    // Has the adapter check the bus (at most once a second, as it always does; a failure of the
    // check is left to the receives) and notes what its latest read showed.
    void look(CanFdAdapterLike& adapter);
    // True when the transmit counter rose between the first and the latest read.
    bool tx_errors_rose() const;
};

// "配对提示: …": nobody acknowledged the frames (errors, or a transmit counter that rose):
// check the wiring, the terminating resistor and the rates; the bus was fine: check the module
// ID and its power; nothing known: both.
std::string no_answer_hint(const BusObservation& seen);

std::int64_t validate_module_id(std::int64_t module_id);
std::string handshake_command_name(std::int64_t command);

enum class AckResult { accepted, refused, no_answer, stopped };

// The module answered the request with a refusal: waiting and asking again cannot change that.
class HandshakeRefusedError : public TransportError {
public:
    using TransportError::TransportError;
};

// Asked between polls of a handshake; true ends the exchange early.
using StopCheck = std::function<bool()>;

// One answer window of at most handshake_timeout_ms on can_rx_id; ends early, as `stopped`, once
// `stop_requested` (when given) says so.
AckResult wait_handshake_ack(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             const Bytes& expected_ack, const Bytes& fail_ack,
                             const StopCheck& stop_requested = {});

// One complete exchange on an open adapter. Returns when the module accepted; throws
// HandshakeRefusedError on a refusal and HandshakeTimeoutError when every attempt went
// unanswered, after logging its hint.
void perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command);
// Whether an exchange logs its attempts, its answer and its hint: a run that pairs again once a
// second logs only some of its attempts.
enum class HandshakeLog { logged, quiet };

// The same exchange, given up as soon as `stop_requested` says so: false then, true when the
// module accepted.
bool perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command, const StopCheck& stop_requested,
                             HandshakeLog logging = HandshakeLog::logged);

}  // namespace detail

}  // namespace talo
