#pragma once

#include <cstdint>
#include <string>

#include "bridge/bridge_config.hpp"
#include "transport/adapter.hpp"
#include "transport/can_frame.hpp"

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

enum class AckResult { accepted, refused, no_answer };

// One answer window of at most handshake_timeout_ms on can_rx_id.
AckResult wait_handshake_ack(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             const Bytes& expected_ack, const Bytes& fail_ack);

// One complete exchange on an open adapter. Returns when the module accepted; throws
// TransportError on a refusal or when every attempt went unanswered.
void perform_debug_handshake(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                             std::int64_t command);

}  // namespace detail

}  // namespace talo
