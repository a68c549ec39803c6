#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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
// Bytes of an unfinished frame wait for the next piece; bytes that cannot begin a valid frame are
// dropped, one at a time, so a real frame starting inside a rejected candidate is still found.
// A piece goes in with append(), and next() then hands out its frames one by one as views into
// the parser's own buffer: nothing is copied or allocated in steady traffic. Not safe for
// concurrent use.
//
//     parser.append(frame.data());
//     while (const auto anopt_frame = parser.next()) {
//         send(*anopt_frame);
//     }
class AnoPtV8FrameParser {
public:
    // The buffer starts with room for one unfinished frame and one piece of `largest_piece`
    // bytes, the most one piece usually brings, so that steady traffic never reallocates.
    explicit AnoPtV8FrameParser(std::size_t largest_piece = 0);

    // Appends the next piece of the stream. The frames next() handed out before are no longer
    // valid. Never fails; an empty piece leaves the parser untouched.
    void append(std::span<const std::uint8_t> data);

    // The next frame of what was appended, in stream order: a view into the parser's buffer,
    // valid until the next append(). Absent once only an unfinished frame (or nothing) is left.
    std::optional<std::span<const std::uint8_t>> next();

    // The bytes not yet handed out or dropped; once next() has found nothing more, those held
    // for the next piece: at most 134, and when any, the first is a head byte.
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
