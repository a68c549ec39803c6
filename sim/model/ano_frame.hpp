#pragma once

#include <cstdint>
#include <span>
#include <vector>

// ANO PT V8 frames as the simulated module writes and reads them:
// AB source destination function len_lo len_hi payload... sum add.
namespace talo::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAnoHead = 0xAB;
inline constexpr std::uint8_t kAnoModuleAddress = 0xFF;
inline constexpr std::uint8_t kAnoHostAddress = 0xFE;
inline constexpr std::size_t kAnoHeadLength = 6;
inline constexpr std::size_t kAnoCheckLength = 2;
inline constexpr std::size_t kAnoMaxPayload = 127;

struct AnoChecks {
    std::uint8_t sum = 0;
    std::uint8_t add = 0;
};

// The two running check bytes over `bytes`: sum += b, add += sum, both mod 256.
AnoChecks ano_checks(std::span<const std::uint8_t> bytes);

// A complete frame from the module to the host; `payload` holds at most kAnoMaxPayload bytes.
Bytes make_ano_frame(std::uint8_t function_id, std::span<const std::uint8_t> payload);

// Cuts whole, check-correct frames out of a byte stream that arrives in pieces. Bytes that
// cannot start a valid frame are dropped one at a time, so a frame behind garbage is found.
class AnoStream {
public:
    std::vector<Bytes> feed(std::span<const std::uint8_t> data);
    void clear() { buffer_.clear(); }

private:
    Bytes buffer_;
};

}  // namespace talo::sim
