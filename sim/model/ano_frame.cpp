#include "ano_frame.hpp"

#include <algorithm>

namespace talo::sim {

namespace {

std::size_t payload_length(std::span<const std::uint8_t> frame) {
    return static_cast<std::size_t>(frame[4]) | (static_cast<std::size_t>(frame[5]) << 8);
}

bool checks_match(std::span<const std::uint8_t> frame, std::size_t length) {
    const auto checks = ano_checks(frame.first(kAnoHeadLength + length));
    return frame[kAnoHeadLength + length] == checks.sum &&
           frame[kAnoHeadLength + length + 1] == checks.add;
}

}  // namespace

AnoChecks ano_checks(std::span<const std::uint8_t> bytes) {
    AnoChecks checks;
    for (const std::uint8_t b : bytes) {
        checks.sum = static_cast<std::uint8_t>(checks.sum + b);
        checks.add = static_cast<std::uint8_t>(checks.add + checks.sum);
    }
    return checks;
}

Bytes make_ano_frame(std::uint8_t function_id, std::span<const std::uint8_t> payload) {
    const auto length = std::min(payload.size(), kAnoMaxPayload);
    Bytes frame{kAnoHead,
                kAnoModuleAddress,
                kAnoHostAddress,
                function_id,
                static_cast<std::uint8_t>(length & 0xFF),
                static_cast<std::uint8_t>(length >> 8)};
    frame.insert(frame.end(), payload.begin(),
                 payload.begin() + static_cast<std::ptrdiff_t>(length));
    const auto checks = ano_checks(frame);
    frame.push_back(checks.sum);
    frame.push_back(checks.add);
    return frame;
}

std::vector<Bytes> AnoStream::feed(std::span<const std::uint8_t> data) {
    std::vector<Bytes> frames;
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    for (;;) {
        const auto head = std::find(buffer_.begin(), buffer_.end(), kAnoHead);
        buffer_.erase(buffer_.begin(), head);
        if (buffer_.size() < kAnoHeadLength) {
            return frames;
        }
        const auto length = payload_length(buffer_);
        if (length > kAnoMaxPayload) {
            buffer_.erase(buffer_.begin());
            continue;
        }
        const auto total = kAnoHeadLength + length + kAnoCheckLength;
        if (buffer_.size() < total) {
            return frames;
        }
        if (checks_match(buffer_, length)) {
            frames.emplace_back(buffer_.begin(),
                                buffer_.begin() + static_cast<std::ptrdiff_t>(total));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
        } else {
            buffer_.erase(buffer_.begin());
        }
    }
}

}  // namespace talo::sim
