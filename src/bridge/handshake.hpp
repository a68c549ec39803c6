#pragma once

#include <cstdint>
#include <functional>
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

namespace detail {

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
// HandshakeRefusedError on a refusal and TransportError when every attempt went unanswered.
void perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command);
// The same exchange, given up as soon as `stop_requested` says so: false then, true when the
// module accepted.
bool perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command, const StopCheck& stop_requested);

}  // namespace detail

}  // namespace talo
