/*
 * Checks single frames and cuts frames out of a byte stream, with the same length and checksum
 * helpers for both. append() first discards the consumed front of the buffer and then adds the new
 * bytes; next() moves start_ forward over rejected bytes and finished frames without shifting the
 * buffer. That split is what keeps the views from next() usable until the following append().
 */
#include "protocol/anopt_v8.hpp"

#include <algorithm>

namespace talo {

namespace {

constexpr std::size_t kMinFrameLen = ANOPTV8_FRAME_HEAD_LEN + ANOPTV8_CHECK_LEN;
// The payload bound is exclusive, hence the minus one: 8 + 128 - 1 = 135 bytes.
constexpr std::size_t kMaxFrameLen = kMinFrameLen + ANOPTV8_FRAME_MAX_DATA_LEN - 1;

// Declared payload length, little-endian in bytes 4 and 5. Needs at least six bytes.
std::size_t payload_length(std::span<const std::uint8_t> bytes) {
    return static_cast<std::size_t>(bytes[4]) | (static_cast<std::size_t>(bytes[5]) << 8U);
}

// Compares the two trailing check bytes with the sum and add accumulators over everything in
// front of them. Needs a frame of exactly its declared length.
bool checks_match(std::span<const std::uint8_t> frame) {
    const auto checks = anopt_v8_checks(frame.first(frame.size() - ANOPTV8_CHECK_LEN));
    return checks.sum == frame[frame.size() - 2] && checks.add == frame[frame.size() - 1];
}

}  // namespace

AnoPtV8Checks anopt_v8_checks(std::span<const std::uint8_t> covered) {
    AnoPtV8Checks checks;
    for (const std::uint8_t b : covered) {
        checks.sum = static_cast<std::uint8_t>(checks.sum + b);
        // Adding the running sum makes the result depend on byte order. For AB 01, sum goes AB, AC
        // and add goes AB, 57 (hex).
        checks.add = static_cast<std::uint8_t>(checks.add + checks.sum);
    }
    return checks;
}

bool is_valid_anopt_v8_frame(std::span<const std::uint8_t> frame) {
    // The size test comes first because payload_length reads bytes 4 and 5.
    if (frame.size() < kMinFrameLen || frame[0] != ANOPTV8_FRAME_HEAD) {
        return false;
    }
    const std::size_t n = payload_length(frame);
    if (n >= ANOPTV8_FRAME_MAX_DATA_LEN || frame.size() != kMinFrameLen + n) {
        return false;
    }
    return checks_match(frame);
}

AnoPtV8FrameParser::AnoPtV8FrameParser(std::size_t largest_piece) {
    buffer_.reserve(kMaxFrameLen + largest_piece);
}

void AnoPtV8FrameParser::append(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    compact();
    buffer_.insert(buffer_.end(), data.begin(), data.end());
}

std::optional<std::span<const std::uint8_t>> AnoPtV8FrameParser::next() {
    while (true) {
        const std::ptrdiff_t head = find_head();
        if (head < 0) {
            start_ = buffer_.size();  // nothing can begin a frame: all of it is dropped
            return std::nullopt;
        }
        start_ += static_cast<std::size_t>(head);

        const auto pending = buffered();
        if (pending.size() < ANOPTV8_FRAME_HEAD_LEN) {
            return std::nullopt;
        }
        const std::size_t n = payload_length(pending);
        // An impossible length is rejected as soon as six bytes are there, without waiting for a
        // payload: length bytes 05 01 mean 261.
        if (n >= ANOPTV8_FRAME_MAX_DATA_LEN) {
            ++start_;
            continue;
        }
        const std::size_t frame_len = kMinFrameLen + n;
        if (pending.size() < frame_len) {
            return std::nullopt;
        }
        const auto candidate = pending.first(frame_len);
        if (checks_match(candidate)) {
            // The frame's bytes stay in the buffer behind start_, so the returned view remains
            // valid until compact() runs.
            start_ += frame_len;
            return candidate;
        }
        // Only the head byte is skipped, not the declared length. If a stray AB stands before a
        // real frame, the next pass starts at the real head.
        ++start_;
    }
}

std::ptrdiff_t AnoPtV8FrameParser::find_head() const {
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    const auto found = std::find(begin, buffer_.end(), ANOPTV8_FRAME_HEAD);
    return found == buffer_.end() ? -1 : found - begin;
}

void AnoPtV8FrameParser::compact() {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
}

}  // namespace talo
