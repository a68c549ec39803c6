#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.hpp"

namespace talo {

inline constexpr std::uint8_t ANOPTV8_FRAME_HEAD = 0xAB;
inline constexpr std::size_t ANOPTV8_FRAME_HEAD_LEN = 6;
// Exclusive bound: a payload of 0..127 bytes is accepted, 128 or more never.
inline constexpr std::size_t ANOPTV8_FRAME_MAX_DATA_LEN = 128;
inline constexpr std::size_t ANOPTV8_CHECK_LEN = 2;

// The sum and add check bytes over `covered` (head, the five bytes behind it and the payload):
// for each byte, sum += byte, then add += sum, both modulo 256.
struct AnoPtV8Checks {
    std::uint8_t sum = 0;
    std::uint8_t add = 0;
};
AnoPtV8Checks anopt_v8_checks(std::span<const std::uint8_t> covered);

// True exactly when `frame` is one complete ANO PT V8 frame with correct checks and nothing
// before or behind it.
bool is_valid_anopt_v8_frame(std::span<const std::uint8_t> frame);

// Cuts whole, check-correct ANO PT V8 frames out of a byte stream that arrives in pieces.
// Bytes of an unfinished frame wait for the next call; bytes that cannot begin a valid frame are
// dropped, one at a time, so a real frame starting inside a rejected candidate is still found.
// Not safe for concurrent use.
class AnoPtV8FrameParser {
public:
    // The buffer starts with room for one unfinished frame and one piece of `largest_piece`
    // bytes, the most one call usually brings, so that steady traffic never reallocates.
    explicit AnoPtV8FrameParser(std::size_t largest_piece = 0);

    // The frames the stream yields once `data` is appended, in stream order, each a copy.
    // Never fails; empty input leaves the parser untouched.
    std::vector<Bytes> feed(std::span<const std::uint8_t> data);

    // The bytes held for the next call: at most 134, and when any, the first is a head byte.
    std::span<const std::uint8_t> buffered() const {
        return {buffer_.data() + start_, buffer_.size() - start_};
    }

private:
    // Position of the first head byte at or after start_, relative to start_; -1 when none.
    std::ptrdiff_t find_head() const;
    // Drops the consumed front of the buffer in one move.
    void compact();

    Bytes buffer_;
    std::size_t start_ = 0;
};

}  // namespace talo
