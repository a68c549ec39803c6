// The ANO PT V8 reassembler fed a byte stream in arbitrary pieces, against a scan of the whole
// stream written here from the frame format alone.
//
// Input: a flag byte, a piece-size seed, then either raw stream bytes or (flag bit 0 set) a plan
// of noise runs free of 0xAB and check-correct frames built here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "protocol/anopt_v8.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;
using Stream = std::vector<std::uint8_t>;

constexpr std::uint8_t kHead = 0xAB;
constexpr std::size_t kHeader = 6;  // head, address, target, function, length (2)
constexpr std::size_t kChecks = 2;
constexpr std::size_t kPayloadLimit = 128;  // payload lengths 0..127
constexpr std::size_t kLongestHeld = kHeader + kChecks + kPayloadLimit - 2;

bool checks_hold(std::span<const std::uint8_t> frame) {
    unsigned sum = 0;
    unsigned add = 0;
    for (std::size_t i = 0; i + kChecks < frame.size(); ++i) {
        sum = (sum + frame[i]) & 0xFFU;
        add = (add + sum) & 0xFFU;
    }
    return frame[frame.size() - 2] == sum && frame[frame.size() - 1] == add;
}

Stream make_frame(std::uint8_t function_id, std::span<const std::uint8_t> payload) {
    Stream frame{kHead, 0xFF, 0xFE, function_id, static_cast<std::uint8_t>(payload.size()), 0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(frame.size() + kChecks);
    unsigned sum = 0;
    unsigned add = 0;
    for (std::size_t i = 0; i + kChecks < frame.size(); ++i) {
        sum = (sum + frame[i]) & 0xFFU;
        add = (add + sum) & 0xFFU;
    }
    frame[frame.size() - 2] = static_cast<std::uint8_t>(sum);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(add);
    return frame;
}

struct Scan {
    std::vector<Stream> frames;
    std::size_t held_from = 0;  // where the bytes a reassembler must still hold begin
};

// Walks the whole stream: at a head byte, a frame of the declared length whose checks hold is
// taken whole; any other head byte is passed over alone; the scan stops at a head whose frame is
// not complete yet.
Scan scan_whole(const Stream& stream) {
    Scan scan;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream[at] != kHead) {
            ++at;
            continue;
        }
        if (stream.size() - at < kHeader) {
            break;
        }
        const std::size_t length = stream[at + 4] | (std::size_t{stream[at + 5]} << 8U);
        if (length >= kPayloadLimit) {
            ++at;
            continue;
        }
        const std::size_t frame_length = kHeader + length + kChecks;
        if (stream.size() - at < frame_length) {
            break;
        }
        const auto candidate = std::span(stream).subspan(at, frame_length);
        if (checks_hold(candidate)) {
            scan.frames.emplace_back(candidate.begin(), candidate.end());
            at += frame_length;
        } else {
            ++at;
        }
    }
    scan.held_from = at;
    return scan;
}

// Noise runs without a head byte between frames built here: every frame must come out, in order.
Stream planned_stream(InputReader& input, std::vector<Stream>& planted) {
    Stream stream;
    while (!input.empty()) {
        const std::uint8_t tag = input.byte();
        if ((tag & 1U) != 0) {
            const std::uint8_t function_id = input.byte();
            const std::size_t length = input.byte() % kPayloadLimit;
            Stream payload(length);
            const auto given = input.bytes(length);
            std::copy(given.begin(), given.end(), payload.begin());
            planted.push_back(make_frame(function_id, payload));
            stream.insert(stream.end(), planted.back().begin(), planted.back().end());
        } else {
            for (std::uint8_t b : input.bytes(tag >> 1U)) {
                stream.push_back(b == kHead ? std::uint8_t{0xAA} : b);
            }
        }
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span(data, size));
    const bool planned = (input.byte() & 1U) != 0;
    std::uint32_t piece_seed = input.byte() | 1U;

    std::vector<Stream> planted;
    Stream stream;
    if (planned) {
        stream = planned_stream(input, planted);
    } else {
        const auto raw = input.rest();
        stream.assign(raw.begin(), raw.end());
    }

    // Pieces of 0..80 bytes, as CAN FD payloads and empty receives come.
    talo::AnoPtV8FrameParser parser;
    std::vector<Stream> found;
    for (std::size_t at = 0; at <= stream.size();) {
        piece_seed = piece_seed * 1103515245U + 12345U;
        const std::size_t piece =
            std::min<std::size_t>((piece_seed >> 16U) % 81U, stream.size() - at);
        parser.append(std::span(stream).subspan(at, piece));
        while (const auto frame = parser.next()) {
            require(talo::is_valid_anopt_v8_frame(*frame), "a returned frame is not valid");
            require(frame->size() >= kHeader + kChecks && frame->front() == kHead &&
                        checks_hold(*frame),
                    "a returned frame has wrong check bytes");
            found.emplace_back(frame->begin(), frame->end());
        }
        const auto held = parser.buffered();
        require(held.size() <= kLongestHeld, "more bytes held than one unfinished frame");
        require(held.empty() || held.front() == kHead, "held bytes do not begin with a head");
        if (at == stream.size()) {
            break;
        }
        at += piece;
    }

    const Scan scan = scan_whole(stream);
    require(found == scan.frames, "frames differ from the whole-stream scan");
    const auto held = parser.buffered();
    require(Stream(held.begin(), held.end()) ==
                Stream(stream.begin() + static_cast<std::ptrdiff_t>(scan.held_from), stream.end()),
            "held bytes differ from the unfinished tail of the stream");
    if (planned) {
        require(found == planted, "a frame between noise free of 0xAB was missed");
    }
    return 0;
}
