#pragma once

#include <cstdint>
#include <span>
#include <vector>

// ANO PT V8 frames as the simulated module writes them: AB source destination function len_lo
// len_hi payload... sum add. It reads the host's with the product's own parser
// (protocol/anopt_v8.hpp).
namespace talo::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAnoHead = 0xAB;
inline constexpr std::uint8_t kAnoModuleAddress = 0xFF;
inline constexpr std::uint8_t kAnoHostAddress = 0xFE;
inline constexpr std::size_t kAnoMaxPayload = 127;

// A complete frame from the module to the host; `payload` holds at most kAnoMaxPayload bytes.
Bytes make_ano_frame(std::uint8_t function_id, std::span<const std::uint8_t> payload);

}  // namespace talo::sim
