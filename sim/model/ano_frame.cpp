/*
 * Builds one frame from a six-byte head, the payload and two check bytes, appended in wire order
 * to a buffer that is returned by value.
 */
#include "ano_frame.hpp"

#include <algorithm>
#include <iterator>

#include "protocol/anopt_v8.hpp"

namespace talo::sim {

// A longer payload is cut without an error: 200 bytes become 127, and the length field then reads
// 7F 00, low byte first.
Bytes make_ano_frame(std::uint8_t function_id, std::span<const std::uint8_t> payload) {
    const auto length = std::min(payload.size(), kAnoMaxPayload);
    const std::uint8_t head[] = {kAnoHead,
                                 kAnoModuleAddress,
                                 kAnoHostAddress,
                                 function_id,
                                 static_cast<std::uint8_t>(length & 0xFF),
                                 static_cast<std::uint8_t>(length >> 8)};
    Bytes frame;
    frame.reserve(sizeof head + length + ANOPTV8_CHECK_LEN);
    frame.insert(frame.end(), std::begin(head), std::end(head));
    frame.insert(frame.end(), payload.begin(),
                 payload.begin() + static_cast<std::ptrdiff_t>(length));
    // The checks cover the head and the payload, so both are computed before either is appended.
    const auto checks = anopt_v8_checks(frame);
    frame.push_back(checks.sum);
    frame.push_back(checks.add);
    return frame;
}

}  // namespace talo::sim
