/*
 * Checks AnoPtV8FrameParser, which cuts frames out of a byte stream delivered in arbitrary pieces,
 * and is_valid_anopt_v8_frame, which judges one complete frame. A frame is a head byte, three
 * further header bytes, a two-byte length with the low byte first, the payload, and a sum and an
 * add check byte, so it is 8 bytes longer than its payload. The helpers build right and
 * deliberately wrong frames, and feed() appends a piece and drains the parser with next(). What
 * the parser still holds afterwards is read through buffered(), so the tests cover both the frames
 * handed out and the bytes kept waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "protocol/anopt_v8.hpp"
#include "transport/can_frame.hpp"
#include "transport/hex_text.hpp"

namespace talo {
namespace {

// The longest frame has 127 + 8 = 135 bytes. With all 135 present a candidate can be judged, so at
// most 134 bytes are ever left waiting.
constexpr std::size_t kMaxBuffered = 134;

// Appends the sum and add check bytes computed over everything already in `bytes`.
Bytes with_checks(Bytes bytes) {
    // Both checks are computed before either is appended; otherwise the add check would cover the
    // sum byte as well.
    const auto checks = anopt_v8_checks(bytes);
    bytes.push_back(checks.sum);
    bytes.push_back(checks.add);
    return bytes;
}

// A frame whose length field reads low + 256 * high, carrying `payload`, with correct checks
// over what it carries (so only the length field can make it invalid).
Bytes frame_declaring(std::uint8_t low, std::uint8_t high, const Bytes& payload) {
    // The length is not tied to the payload: low 2 and high 0 with one payload byte gives a frame
    // that declares more than it carries.
    Bytes bytes{ANOPTV8_FRAME_HEAD, 0x01, 0x02, 0x03, low, high};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return with_checks(std::move(bytes));
}

Bytes make_frame(const Bytes& payload) {
    // The cast keeps only the low byte of the size, so the payload must stay below 128 bytes for
    // the result to be a valid frame.
    return frame_declaring(static_cast<std::uint8_t>(payload.size()), 0, payload);
}

Bytes counting_payload(std::size_t length, std::uint8_t first = 0xA0) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Values wrap at 256. Starting from 0xA0, the head value 0xAB turns up at index 11;
        // starting from 0x80, at index 43.
        payload[i] = static_cast<std::uint8_t>(first + i);
    }
    return payload;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Appends `piece` and copies out every frame next() then hands out.
std::vector<Bytes> feed(AnoPtV8FrameParser& parser, std::span<const std::uint8_t> piece) {
    parser.append(piece);
    std::vector<Bytes> frames;
    while (const auto frame = parser.next()) {
        // next() hands out a view, which is good only until the next append, so the bytes are
        // copied for callers that feed again.
        frames.emplace_back(frame->begin(), frame->end());
    }
    return frames;
}

Bytes kept(const AnoPtV8FrameParser& parser) {
    const auto view = parser.buffered();
    return {view.begin(), view.end()};
}

TEST(AnoPtV8Parser, WorkedExampleOverFourCalls) {
    struct Call {
        Bytes given;
        std::vector<Bytes> frames;
        Bytes kept;
    };
    // In the second call the bytes AB 01 02 03 01 00 55 add up to 263, or 07 in one byte, and
    // their running sums to 1313, or 0x21: the two check bytes. The third call completes the
    // length field behind the waiting AB 00 as 80 00, which is 128 and too long, so the head is
    // rejected, and with no other head in sight everything is dropped.
    const Call calls[] = {
        {{0x00, 0xAB, 0x01, 0x02}, {}, {0xAB, 0x01, 0x02}},
        {{0x03, 0x01, 0x00, 0x55, 0x07, 0x21, 0xAB, 0x00},
         {{0xAB, 0x01, 0x02, 0x03, 0x01, 0x00, 0x55, 0x07, 0x21}},
         {0xAB, 0x00}},
        {{0xFF, 0xFF, 0x80, 0x00}, {}, {}},
        {{0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x02, 0xAB},
         {{0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x02}},
         {0xAB}},
    };
    AnoPtV8FrameParser parser;
    for (const auto& call : calls) {
        EXPECT_EQ(feed(parser, call.given), call.frames) << hex_bytes(call.given);
        EXPECT_EQ(kept(parser), call.kept) << hex_bytes(call.given);
    }
}

TEST(AnoPtV8Parser, SplitFrameComesOutOnceWithItsLastByte) {
    // Payloads with head bytes inside, and the longest frame there is.
    const Bytes frames[] = {
        make_frame({}),
        make_frame({0xAB, 0x00, 0xAB, 0x05}),
        make_frame(counting_payload(127, 0x80)),
    };
    for (const auto& frame : frames) {
        const std::vector<Bytes> none;
        const std::vector<Bytes> one{frame};
        // Both ends are included: cut 0 gives an empty first piece, and a cut at the full size an
        // empty second one, the only case where the frame comes out of the first feed.
        for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
            // A new parser for each cut keeps bytes of one split from reaching the next.
            AnoPtV8FrameParser parser;
            const std::span<const std::uint8_t> whole(frame);
            const auto first = feed(parser, whole.first(cut));
            const auto second = feed(parser, whole.subspan(cut));
            const bool whole_in_first = cut == frame.size();
            EXPECT_EQ(first, whole_in_first ? one : none)
                << "length " << frame.size() << ", cut " << cut;
            EXPECT_EQ(second, whole_in_first ? none : one)
                << "length " << frame.size() << ", cut " << cut;
            EXPECT_TRUE(parser.buffered().empty());
        }
    }
}

TEST(AnoPtV8Parser, ByteByByteFeedYieldsFrameOnlyOnLastByte) {
    const Bytes frame = make_frame({0xAB, 0xAB, 0x06, 0x00});
    AnoPtV8FrameParser parser;
    // Two head bytes sit in the payload. While the outer frame waits they must be treated as data
    // and not start a frame of their own.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(feed(parser, std::span(frame).subspan(i, 1)).empty()) << "byte " << i;
    }
    EXPECT_EQ(feed(parser, std::span(frame).last(1)), std::vector<Bytes>{frame});
}

TEST(AnoPtV8Parser, SeveralFramesInOneInputInStreamOrder) {
    const Bytes a = make_frame({0x11});
    const Bytes b = make_frame({ANOPTV8_FRAME_HEAD, 0x80, 0x00});  // looks like a bad head inside
    const Bytes c = make_frame({});
    const Bytes d = make_frame(counting_payload(127));
    AnoPtV8FrameParser parser;
    // Frame `a` is sent twice and must come out twice: equal frames are not merged.
    EXPECT_EQ(feed(parser, concat({a, b, c, d, a})), (std::vector<Bytes>{a, b, c, d, a}));
    EXPECT_TRUE(parser.buffered().empty());
}

TEST(AnoPtV8Parser, FramesOfAPieceStayIntactUntilTheNextAppend) {
    // The tail of an unfinished frame from the piece before must not move the views either.
    const Bytes a = make_frame(counting_payload(40));
    const Bytes b = make_frame({0x22, 0x33});
    const Bytes joined = concat({a, b, {ANOPTV8_FRAME_HEAD, 0x01}});
    AnoPtV8FrameParser parser(CANFD_MAX_PAYLOAD);
    // The first piece holds 10 of the 48 bytes of `a`. The second brings the other 38, all 10
    // bytes of `b` and two bytes of a third frame.
    parser.append(std::span(joined).first(10));
    EXPECT_FALSE(parser.next());
    parser.append(std::span(joined).subspan(10));
    std::vector<std::span<const std::uint8_t>> views;
    while (const auto frame = parser.next()) {
        // The views are stored without copying, so a next() that shifted the buffer would spoil
        // those collected earlier. They are compared only once the parser has been drained.
        views.push_back(*frame);
    }
    ASSERT_EQ(views.size(), 2U);
    EXPECT_EQ(Bytes(views[0].begin(), views[0].end()), a);
    EXPECT_EQ(Bytes(views[1].begin(), views[1].end()), b);
    EXPECT_EQ(kept(parser), (Bytes{ANOPTV8_FRAME_HEAD, 0x01}));
}

TEST(AnoPtV8Parser, LengthFieldBelow128OnlyIsAccepted) {
    struct Case {
        std::uint8_t low;
        std::uint8_t high;
        std::size_t payload_len;
        bool accepted;
    };
    // In the last row the low byte alone would describe the frame correctly, so a parser that
    // ignored the high byte would accept it.
    const Case cases[] = {
        {127, 0, 127, true},                        // 135 bytes, the longest frame
        {128, 0, 128, false},                       // checks right, length one too many
        {0xFF, 0, 255, false}, {0, 1, 256, false},  // high byte alone
        {5, 1, 5, false},  // high byte set, carrying only what the low byte says
    };
    const Bytes follower = make_frame({0x42});
    for (const auto& c : cases) {
        // No head bytes inside, so a rejected candidate resynchronises on the follower.
        const Bytes frame = frame_declaring(c.low, c.high, counting_payload(c.payload_len, 0));
        // The lengths are widened to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << "length field " << int{c.low} << "+256*" << int{c.high});
        EXPECT_EQ(is_valid_anopt_v8_frame(frame), c.accepted);

        AnoPtV8FrameParser parser;
        // The follower must come out in each case, which shows that a rejected length does not
        // make the parser wait for, or throw away, the bytes behind it.
        std::vector<Bytes> expected{follower};
        if (c.accepted) {
            expected.insert(expected.begin(), frame);
        }
        EXPECT_EQ(feed(parser, concat({frame, follower})), expected);
    }
}

TEST(AnoPtV8Parser, BadChecksSkipOneByteAndFollowingFrameIsFound) {
    const Bytes good = make_frame({0x10, 0x20, 0x30});
    const Bytes follower = make_frame({0x99});
    struct Case {
        const char* what;
        std::size_t index;
    };
    // The good frame has 11 bytes: index 10 is the add check, 9 the sum check, 7 the second
    // payload byte and 2 a header byte. Each is damaged alone, by flipping its lowest bit.
    const Case cases[] = {
        {"add check", good.size() - 1},
        {"sum check", good.size() - 2},
        {"payload", 7},
        {"protocol field", 2},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        bad[c.index] ^= 0x01;
        EXPECT_FALSE(is_valid_anopt_v8_frame(bad)) << c.what;
        AnoPtV8FrameParser parser;
        EXPECT_EQ(feed(parser, concat({bad, follower})), std::vector<Bytes>{follower}) << c.what;
        EXPECT_TRUE(parser.buffered().empty()) << c.what;
    }
}

TEST(AnoPtV8Parser, FrameStartingInsideRejectedCandidateIsFound) {
    // A stray head whose length field (2) swallows the start of the real frame behind it.
    const Bytes real = make_frame({0x01, 0x02});
    const Bytes stray{ANOPTV8_FRAME_HEAD, 0x00, 0x00, 0x00, 0x02, 0x00};
    AnoPtV8FrameParser parser;
    const Bytes stream = concat({stray, real});
    // The stray candidate needs 10 bytes before it can be judged; the frame waits behind it.
    EXPECT_TRUE(feed(parser, std::span(stream).first(9)).empty());
    // With the tenth byte the stray candidate is complete and fails its checks. It covers the
    // first 4 bytes of the real frame, so dropping all 10 bytes instead of one would lose that
    // frame.
    EXPECT_EQ(feed(parser, std::span(stream).subspan(9)), std::vector<Bytes>{real});
}

TEST(AnoPtV8Parser, EmptyInputLeavesBufferUntouched) {
    const Bytes frame = make_frame({0x01, 0x02, 0x03});
    AnoPtV8FrameParser parser;
    EXPECT_TRUE(feed(parser, {}).empty());
    EXPECT_TRUE(parser.buffered().empty());

    // Seven of the 11 bytes are waiting here. An empty piece must neither clear them nor make the
    // parser judge them early.
    EXPECT_TRUE(feed(parser, std::span(frame).first(7)).empty());
    const Bytes before = kept(parser);
    EXPECT_TRUE(feed(parser, {}).empty());
    EXPECT_EQ(kept(parser), before);
    EXPECT_EQ(feed(parser, std::span(frame).subspan(7)), std::vector<Bytes>{frame});
}

TEST(AnoPtV8Parser, InputWithoutHeadKeptOnlyBehindWaitingFrame) {
    const Bytes noise{0x00, 0x11, 0x22, 0x33};
    AnoPtV8FrameParser parser;
    EXPECT_TRUE(feed(parser, noise).empty());
    EXPECT_TRUE(parser.buffered().empty());

    // A waiting head with length 4: the same bytes now belong to its payload.
    const Bytes head{ANOPTV8_FRAME_HEAD, 0x01, 0x02, 0x03, 0x04, 0x00};
    EXPECT_TRUE(feed(parser, head).empty());
    EXPECT_TRUE(feed(parser, noise).empty());
    // The header declares 6 + 4 + 2 = 12 bytes and only 10 have come, so all of them are kept
    // although the noise contains no head.
    EXPECT_EQ(kept(parser), concat({head, noise}));
}

TEST(AnoPtV8Validity, WholeFrameAndNothingElse) {
    const Bytes minimal = make_frame({});
    const Bytes longest = make_frame(counting_payload(127));
    Bytes not_head = minimal;
    not_head[0] = 0xAA;
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
    };
    // The check takes the span as exactly one frame and does not search it: a correct frame with
    // one byte in front or behind is invalid, although the parser would find it in a stream.
    const Case cases[] = {
        {"empty", {}, false},
        {"seven bytes", {0xAB, 0, 0, 0, 0, 0, 0xAB}, false},
        {"minimal frame", minimal, true},
        {"longest frame", longest, true},
        {"byte behind", concat({minimal, {0x00}}), false},
        // Checks right over what is there, but the length field disagrees with the size.
        {"declares less than it carries", frame_declaring(0, 0, {0x55}), false},
        {"declares more than it carries", frame_declaring(2, 0, {0x55}), false},
        {"byte in front", concat({{0x00}, minimal}), false},
        {"last byte missing", Bytes(longest.begin(), longest.end() - 1), false},
        {"no head", not_head, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_anopt_v8_frame(c.bytes), c.valid) << c.what;
    }
}

// A module's stream mixed with line noise: every valid frame comes out in order, byte-exact,
// whatever the sizes of the pieces, and the parser never holds more than one frame's worth.
TEST(AnoPtV8Parser, NoisyStreamYieldsEveryValidFrameInOrder) {
    std::mt19937 rng(20240611U);  // fixed: the run is reproducible
    const auto below = [&rng](std::uint32_t bound) { return rng() % bound; };
    const auto random_bytes = [&](std::size_t count) {
        Bytes bytes(count);
        for (auto& b : bytes) {
            // One byte in eight is made a head on purpose, so noise and payloads are full of false
            // starts.
            b = below(8) == 0 ? ANOPTV8_FRAME_HEAD : static_cast<std::uint8_t>(rng());
        }
        return bytes;
    };
    const auto random_frame = [&] {
        Bytes bytes{ANOPTV8_FRAME_HEAD, static_cast<std::uint8_t>(rng()),
                    static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
        // Lengths run from 0 to 127, the whole range that a frame may declare, and the high byte
        // stays 0.
        const auto n = static_cast<std::uint8_t>(below(128));
        bytes.push_back(n);
        bytes.push_back(0);
        const Bytes payload = random_bytes(n);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return with_checks(std::move(bytes));
    };

    Bytes stream;
    // Only the frames of cases 0 and 1 are expected. Changing the seed or the order of the draws
    // changes the whole stream, and noise that then happened to pass both checks would appear as
    // an extra frame.
    std::vector<Bytes> expected;
    std::size_t valid = 0;
    std::size_t wrong_check = 0;
    std::size_t wrong_length = 0;
    std::size_t cut_short = 0;
    for (int segment = 0; segment < 2000; ++segment) {
        Bytes part;
        switch (below(7)) {
            case 0:
            case 1:
                part = random_frame();
                expected.push_back(part);
                ++valid;
                break;
            case 2:
                part = random_bytes(below(40));
                break;
            case 3:
                part = {ANOPTV8_FRAME_HEAD};
                break;
            case 4: {
                // Cut short (a module reset mid-frame): a head with a sane length that waits.
                const Bytes whole = random_frame();
                // The prefix always includes the 6 header bytes and always lacks both checks: an
                // 8-byte frame is cut to 6, a 135-byte frame to between 6 and 133. The bound stays
                // at least 1, so below() never divides by zero.
                part.assign(
                    whole.begin(),
                    whole.begin() + 6 + static_cast<std::ptrdiff_t>(below(whole.size() - 7)));
                ++cut_short;
                break;
            }
            case 5:
                part = random_frame();
                // Hits either the last byte or the one before it. The mask lies between 1 and 255,
                // never 0, so the check byte is sure to change.
                part[part.size() - 1 - below(2)] ^= static_cast<std::uint8_t>(1 + below(255));
                ++wrong_check;
                break;
            default:
                part =
                    frame_declaring(static_cast<std::uint8_t>(below(256)),
                                    static_cast<std::uint8_t>(below(256)), random_bytes(below(20)));
                // A random length may turn out acceptable; a high byte of 1 then spoils it, so
                // that 5 becomes 261. The checks no longer fit either, but the length alone is
                // enough for a rejection.
                if (part[4] < 128 && part[5] == 0) {
                    part[5] = 1;
                }
                ++wrong_length;
                break;
        }
        stream.insert(stream.end(), part.begin(), part.end());
    }
    // Head-free tail: long enough to settle any stray head still waiting at the end.
    stream.insert(stream.end(), 2 * kMaxBuffered, 0x00);
    // Of 2000 segments about 2000 * 2 / 7 = 571 should be valid and about 286 of each other kind.
    // The limits make sure that a changed generator does not leave a case almost untested.
    ASSERT_GT(valid, 500U);
    ASSERT_GT(wrong_check, 200U);
    ASSERT_GT(wrong_length, 200U);
    ASSERT_GT(cut_short, 200U);

    AnoPtV8FrameParser parser;
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size();) {
        // Pieces have 0 to 64 bytes. An empty one leaves `at` where it is and simply tests an
        // empty append in mid-stream.
        const std::size_t piece = std::min<std::size_t>(below(65), stream.size() - at);
        for (auto& frame : feed(parser, std::span(stream).subspan(at, piece))) {
            got.push_back(std::move(frame));
        }
        at += piece;
        const auto held = parser.buffered();
        ASSERT_LE(held.size(), kMaxBuffered) << "after byte " << at;
        // After draining, whatever is held must begin with a head, as bytes in front of one can
        // never become part of a frame.
        ASSERT_TRUE(held.empty() || held[0] == ANOPTV8_FRAME_HEAD) << "after byte " << at;
    }
    EXPECT_TRUE(parser.buffered().empty());
    // The counts are asserted first because the loop indexes both lists. It stops at the first
    // difference, since one lost or extra frame shifts all that follow.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace talo
