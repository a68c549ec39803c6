/*
 * Builds a complete frame around a payload for other tests: fixed head and address bytes, function
 * id, length, payload and checks.
 */
#include "support/anopt_frames.hpp"

#include "protocol/anopt_v8.hpp"

namespace talo::testing {

Bytes anopt_frame(std::uint8_t function_id, const Bytes& payload) {
    Bytes frame;
    frame.reserve(payload.size() + 8);
    // The length goes low byte first: 300 bytes give 2C 01. Nothing here limits it to 127.
    for (const std::uint8_t byte : {std::uint8_t{0xAB}, std::uint8_t{0xFF}, std::uint8_t{0xFE},
                                    function_id, static_cast<std::uint8_t>(payload.size() & 0xFF),
                                    static_cast<std::uint8_t>(payload.size() >> 8)}) {
        frame.push_back(byte);
    }
    for (const std::uint8_t byte : payload) {
        frame.push_back(byte);
    }
    // Computed before either check byte is appended, so they cover header and payload.
    const auto checks = anopt_v8_checks(frame);
    frame.push_back(checks.sum);
    frame.push_back(checks.add);
    return frame;
}

}  // namespace talo::testing
