// The virtual box as a host sees it: the built libraries are loaded like the vendors' ones and
// driven through their exported functions with raw records, so a layout slip on the box's side
// shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box_fixture.hpp"
#include "loaded_library.hpp"
#include "zcan_sim_control.h"

namespace {

using namespace talo::sim::testing;

// ---- ANO PT V8, worked out here independently of the box --------------------------------------

std::pair<std::uint8_t, std::uint8_t> checks(const Bytes& bytes, std::size_t count) {
    // Both checks wrap at 256. The first is the sum of the bytes, the second the sum of the first
    // one's running values: for AB 01 the sum goes AB, AC and the second check AB, 57, since AB +
    // AC is 157 in hexadecimal.
    std::uint8_t sum = 0;
    std::uint8_t add = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
        add = static_cast<std::uint8_t>(add + sum);
    }
    return {sum, add};
}

Bytes ano_frame(std::uint8_t source, std::uint8_t destination, std::uint8_t function,
                const Bytes& payload) {
    // Six header bytes, the payload, then two check bytes over everything before them, the head
    // byte included. The high byte of the length is fixed at 0, so the payload must stay within
    // 255 bytes.
    Bytes frame{0xAB, source, destination, function, static_cast<std::uint8_t>(payload.size()), 0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    const auto [sum, add] = checks(frame, frame.size());
    frame.push_back(sum);
    frame.push_back(add);
    return frame;
}

// Reads a stream that must hold whole, check-correct frames back to back and nothing else.
std::vector<Bytes> split_frames(const Bytes& stream) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at < stream.size()) {
        EXPECT_EQ(stream[at], 0xAB) << "no head at " << at;
        EXPECT_GE(stream.size() - at, 8U) << "short frame at " << at;
        // The checks above record a failure and go on, so the function has to stop by itself: with
        // fewer than 8 bytes left, the length bytes or the checks could lie past the end. The
        // frames read so far are returned.
        if (stream[at] != 0xAB || stream.size() - at < 8) {
            return frames;
        }
        // Six header bytes and two check bytes surround the payload, whose length is stored low
        // byte first: 28 00 means 40 bytes and 48 in total.
        const std::size_t total = 8 + stream[at + 4] + 256U * stream[at + 5];
        EXPECT_LE(at + total, stream.size()) << "cut frame at " << at;
        if (at + total > stream.size()) {
            return frames;
        }
        Bytes frame(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + total));
        const auto [sum, add] = checks(frame, total - 2);
        EXPECT_EQ(frame[total - 2], sum) << "sum check of the frame at " << at;
        EXPECT_EQ(frame[total - 1], add) << "add check of the frame at " << at;
        frames.push_back(std::move(frame));
        at += total;
    }
    return frames;
}

INSTANTIATE_TEST_SUITE_P(Vendors, EachBuild, ::testing::Values(kZlgBuild, kCxBuild),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- record layouts ---------------------------------------------------------------------------

TEST_P(EachBuild, DeviceInformationFieldsSitAtTheirOffsets) {
    box_.set_can_num(4);
    box_.set_serial("ABC123");
    box_.set_driver_version(0x0105);
    void* device = open_device();
    // Filled with a value that is not zero, so that the zeros checked from byte 71 on must have
    // been written by the call.
    Bytes info(kDeviceInfoSize, 0xEE);

    ASSERT_EQ(box_.device_info(device, info.data()), 1U);

    EXPECT_EQ(get_le(&info[4], 2), 0x0105U);  // dr_Version
    EXPECT_EQ(info[10], 4);                   // can_Num
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[11])), "ABC123");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[31])), "USBCANFD-200U");
    EXPECT_EQ(info[71], 0);  // fill byte
    EXPECT_TRUE(std::all_of(info.begin() + 72, info.end(), [](auto b) { return b == 0; }));
}

TEST_P(EachBuild, ReceivedRecordsAreEightyBytesApartWithTheirTimeStampAtSeventyTwo) {
    void* channel = open_channel();
    talo_sim_frame odd{};
    odd.can_id = 0x8000'0123;  // extended
    // Longer than the 64 data bytes of a CAN FD frame. The length reaches the host unchanged,
    // while the data are the 64 bytes the record has room for.
    odd.len = 70;
    odd.flags = kBrs;
    std::fill(std::begin(odd.data), std::end(odd.data), 0x5A);
    odd.timestamp_us = 1'500'000;
    talo_sim_frame remote{};
    remote.can_id = 0x4000'0790;
    // Earlier than the first frame's time stamp, yet handed out second: queued frames keep the
    // order they were queued in.
    remote.timestamp_us = 7;
    ASSERT_EQ(box_.queue_receive(&odd), 1);
    ASSERT_EQ(box_.queue_receive(&remote), 1);

    const auto frames = receive(channel, 0, 2);

    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].can_id, 0x8000'0123U);
    EXPECT_EQ(frames[0].len, 70);
    EXPECT_EQ(frames[0].flags, kBrs);
    EXPECT_EQ(frames[0].data, Bytes(64, 0x5A));
    EXPECT_EQ(frames[0].timestamp, 1'500'000U);
    EXPECT_EQ(frames[1].can_id, 0x4000'0790U);
    EXPECT_EQ(frames[1].timestamp, 7U);
}

TEST_P(EachBuild, TransmittedRecordsAreReadSeventySixBytesApart) {
    void* channel = open_channel();
    Bytes records = transmit_record(0x791, {1, 2, 3}, kBrs, 0);
    const auto second = transmit_record(0x123, Bytes(64, 0x77), 0, 2);
    const auto too_long = [] {
        auto record = transmit_record(0x124, {});
        // Byte 4 is the length. It is overwritten in the finished record to get a value above 64,
        // which makes the box refuse this record and report the two before it.
        record[4] = 70;
        return record;
    }();
    records.insert(records.end(), second.begin(), second.end());
    records.insert(records.end(), too_long.begin(), too_long.end());

    // The three records lie back to back, so a box that stepped by another size would read the
    // second identifier out of the wrong bytes.
    EXPECT_EQ(box_.transmit(channel, records.data(), 3), 2U);

    ASSERT_EQ(box_.transmitted_count(), 2U);
    talo_sim_frame frame{};
    ASSERT_EQ(box_.transmitted(0, &frame), 1);
    EXPECT_EQ(frame.can_id, 0x791U);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.len), (Bytes{1, 2, 3}));
    ASSERT_EQ(box_.transmitted(1, &frame), 1);
    EXPECT_EQ(frame.can_id, 0x123U);
    EXPECT_EQ(frame.len, 64);
    EXPECT_EQ(frame.flags, 0);
    EXPECT_EQ(frame.transmit_type, 2U);
    EXPECT_EQ(Bytes(frame.data, frame.data + 64), Bytes(64, 0x77));
}

// ---- the module ---------------------------------------------------------------------------------

struct HandshakeCase {
    const char* what;
    int answer;
    // The ID the module is given, not the one in the request; the two differ in one case.
    unsigned module_id;
    Bytes request;
    // No value means that the module must stay silent.
    std::optional<Bytes> reply;
    bool on_canfd;
};

// The reply repeats the request with its command byte changed: an accepted 01 or 00 comes back
// with 80 added, as 81 or 80, a refused one with C0 added, as C1 or C0. The third byte is the
// module's ID. A wrong ID, an unknown command and a fifth byte each give silence.
const HandshakeCase kHandshakes[] = {
    {"accept to CAN FD",
     TALO_SIM_HANDSHAKE_ACCEPT,
     1,
     {0xAB, 0x01, 0x01, 0xFB},
     Bytes{0xAB, 0x81, 0x01, 0xFB},
     true},
    {"accept back to USB",
     TALO_SIM_HANDSHAKE_ACCEPT,
     1,
     {0xAB, 0x00, 0x01, 0xFB},
     Bytes{0xAB, 0x80, 0x01, 0xFB},
     false},
    {"refuse CAN FD",
     TALO_SIM_HANDSHAKE_REFUSE,
     1,
     {0xAB, 0x01, 0x01, 0xFB},
     Bytes{0xAB, 0xC1, 0x01, 0xFB},
     false},
    {"refuse USB",
     TALO_SIM_HANDSHAKE_REFUSE,
     1,
     {0xAB, 0x00, 0x01, 0xFB},
     Bytes{0xAB, 0xC0, 0x01, 0xFB},
     false},
    {"silent", TALO_SIM_HANDSHAKE_SILENT, 1, {0xAB, 0x01, 0x01, 0xFB}, std::nullopt, false},
    {"module 5 set at run time",
     TALO_SIM_HANDSHAKE_ACCEPT,
     5,
     {0xAB, 0x01, 0x05, 0xFB},
     Bytes{0xAB, 0x81, 0x05, 0xFB},
     true},
    {"another module's ID",
     TALO_SIM_HANDSHAKE_ACCEPT,
     1,
     {0xAB, 0x01, 0x02, 0xFB},
     std::nullopt,
     false},
    {"unknown command",
     TALO_SIM_HANDSHAKE_ACCEPT,
     1,
     {0xAB, 0x02, 0x01, 0xFB},
     std::nullopt,
     false},
    {"five bytes",
     TALO_SIM_HANDSHAKE_ACCEPT,
     1,
     {0xAB, 0x01, 0x01, 0xFB, 0x00},
     std::nullopt,
     false},
};

TEST_P(EachBuild, ModuleAnswersHandshakesForItsOwnId) {
    for (const auto& c : kHandshakes) {
        SCOPED_TRACE(c.what);
        // Each case starts with the handles closed and the module on USB; the settings are made
        // after the reset and before the channel opens.
        box_.reset();
        box_.set_telemetry_hz(0);
        box_.set_handshake(c.answer);
        box_.set_module_id(c.module_id);
        void* channel = open_channel();

        send(channel, 0x791, c.request);
        // With telemetry off, whatever arrives is the answer to the request, so one frame or none
        // can be demanded.
        const auto frames = drain(channel);

        if (c.reply) {
            ASSERT_EQ(frames.size(), 1U);
            EXPECT_EQ(frames[0].can_id, 0x790U);
            EXPECT_EQ(frames[0].flags & kBrs, kBrs);
            EXPECT_EQ(frames[0].data, *c.reply);
        } else {
            EXPECT_TRUE(frames.empty());
        }
        EXPECT_EQ(box_.module_on_canfd(0, 0), c.on_canfd ? 1 : 0);
    }
}

TEST_P(EachBuild, TelemetryStreamsWholeFramesAcrossCanFdFramesUntilBackOnUsb) {
    box_.set_telemetry_hz(200);
    void* channel = paired_channel();
    const auto start = Clock::now();
    std::vector<Received> frames;
    while (Clock::now() - start < std::chrono::milliseconds(400)) {
        const auto got = receive(channel, 20);
        frames.insert(frames.end(), got.begin(), got.end());
    }
    // The window may close between the pieces of one frame: take what is queued.
    const auto rest = drain(channel);
    frames.insert(frames.end(), rest.begin(), rest.end());
    // Measured after the last read, so the span covers all the frames collected and the upper
    // bound on their number holds on a slow machine too.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    Bytes stream;
    std::vector<std::size_t> boundaries;  // where each CAN FD payload begins in the stream
    std::uint64_t last_time = 0;
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.can_id, 0x790U);
        EXPECT_TRUE(frame.len < 8 || frame.len == 8 || frame.len == 12 || frame.len == 16 ||
                    frame.len == 20 || frame.len == 24 || frame.len == 32 || frame.len == 48 ||
                    frame.len == 64)
            << int{frame.len};
        EXPECT_GE(frame.timestamp, last_time);
        last_time = frame.timestamp;
        boundaries.push_back(stream.size());
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    const auto ano = split_frames(stream);

    // At 200 Hz, 400 ms give about 80 frames. The lower bound allows for half of them to be late,
    // 40, and the upper bound adds two for the edges of the window, 82.
    EXPECT_GE(static_cast<double>(ano.size()), 0.5 * seconds * 200);
    EXPECT_LE(static_cast<double>(ano.size()), seconds * 200 + 2);
    std::size_t at = 0;
    bool straddles = false;
    for (std::size_t i = 0; i < ano.size(); ++i) {
        EXPECT_EQ(ano[i][1], 0xFF);
        EXPECT_EQ(ano[i][2], 0xFE);
        // Frames 0, 10, 20 and so on carry function 01 and the others F1. The counter in an F1
        // frame counts both kinds, so it equals the frame's index in the stream; it sits in four
        // bytes, low byte first, after six payload bytes.
        EXPECT_EQ(ano[i][3], i % 10 == 0 ? 0x01 : 0xF1) << "frame " << i;
        if (ano[i][3] == 0xF1) {
            EXPECT_EQ(get_le(&ano[i][12], 4), i) << "frame counter";
        }
        const auto end = at + ano[i].size();
        // A boundary strictly inside the frame means that the frame was spread over two CAN FD
        // payloads. One at its first byte does not count.
        straddles = straddles || std::any_of(boundaries.begin(), boundaries.end(),
                                             [&](std::size_t b) { return b > at && b < end; });
        at = end;
    }
    EXPECT_TRUE(straddles) << "every ANO frame began and ended in one CAN FD frame";

    send(channel, 0x791, {0xAB, 0x00, 0x01, 0xFB});
    auto tail = drain(channel);
    ASSERT_FALSE(tail.empty());
    // Telemetry from before the switch may still be queued ahead of the answer, so the last frame
    // is the one compared.
    EXPECT_EQ(tail.back().data, (Bytes{0xAB, 0x80, 0x01, 0xFB}));
    EXPECT_TRUE(receive(channel, 60).empty()) << "telemetry goes on after the switch to USB";
}

TEST_P(EachBuild, ModuleAnswersEachHostFrameWithACheckFrame) {
    box_.set_telemetry_hz(0);
    void* channel = paired_channel();
    Bytes payload(40);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto request = ano_frame(0xFE, 0x01, 0xE0, payload);
    // Eleven bytes, with the last check byte inverted. It comes first in the stream, so the module
    // has to drop it and still find the good frame of 48 bytes behind it.
    auto broken = ano_frame(0xFE, 0x01, 0xE1, {1, 2, 3});
    broken.back() ^= 0xFF;
    Bytes stream = broken;
    stream.insert(stream.end(), request.begin(), request.end());

    // 11 + 48 bytes, cut as a host would: 32, 24 and the rest.
    send(channel, 0x791, Bytes(stream.begin(), stream.begin() + 32));
    // The first piece held the whole broken frame and the first 21 bytes of the good one; the
    // module has to join the three pieces to check it.
    send(channel, 0x791, Bytes(stream.begin() + 32, stream.begin() + 56));
    send(channel, 0x791, Bytes(stream.begin() + 56, stream.end()));
    Bytes answer;
    for (const auto& frame : drain(channel)) {
        EXPECT_EQ(frame.can_id, 0x790U);
        answer.insert(answer.end(), frame.data.begin(), frame.data.end());
    }

    // The answer names the request's function and repeats its two check bytes, so the host can
    // tell which frame it confirms. The equality below also demands that the broken frame got no
    // answer.
    const auto sum = request[request.size() - 2];
    const auto add = request[request.size() - 1];
    EXPECT_EQ(answer, ano_frame(0xFF, 0xFE, 0x00, {0xE0, sum, add}));
}

TEST_P(EachBuild, ModuleOnUsbIgnoresHostFrames) {
    void* channel = open_channel();
    // A correct frame, but without a handshake before it: what the paired module answers with a
    // check frame brings nothing here.
    send(channel, 0x791, ano_frame(0xFE, 0x01, 0xE0, {1, 2}));
    EXPECT_TRUE(receive(channel, 30).empty());
}

TEST_P(EachBuild, TransmitEchoIsAZlgFeature) {
    void* channel = open_channel();
    send(channel, 0x123, {9, 8, 7}, kBrs | kEcho);
    const auto frames = drain(channel);
    // The CX build takes the same flag and hands nothing back; on the ZLG build the echo comes as
    // a received frame that keeps its flag.
    if (!build_.zlg) {
        EXPECT_TRUE(frames.empty());
        return;
    }
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].can_id, 0x123U);
    EXPECT_EQ(frames[0].flags, kBrs | kEcho);
    EXPECT_EQ(frames[0].data, (Bytes{9, 8, 7}));
}

// ---- lifecycle --------------------------------------------------------------------------------

TEST_P(EachBuild, OpenCountersFollowDevicesAndChannels) {
    void* device = open_device();
    EXPECT_EQ(box_.open_device(kDeviceType, 0, 0), nullptr) << "the same box opened twice";
    void* first = init_channel(device, 0);
    void* second = init_channel(device, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(init_channel(device, 2), nullptr) << "beyond the two channels reported";
    EXPECT_EQ(init_channel(device, 0), first) << "a channel set up again keeps its handle";
    EXPECT_EQ(box_.open_devices(), 1U);
    EXPECT_EQ(box_.open_channels(), 2U);

    // Reset takes the channel out of the count but keeps its handle valid, so the same pointer can
    // be started again.
    EXPECT_EQ(box_.reset_can(second), 1U);
    EXPECT_EQ(box_.open_channels(), 1U);
    EXPECT_EQ(box_.start_can(second), 1U);
    EXPECT_EQ(box_.open_channels(), 2U);

    EXPECT_EQ(box_.close_device(device), 1U);
    EXPECT_EQ(box_.open_devices(), 0U);
    EXPECT_EQ(box_.open_channels(), 0U);
    EXPECT_EQ(box_.close_device(device), 0U) << "a closed device's handle";
    EXPECT_EQ(box_.start_can(first), 0U) << "a closed device's channel";
    // The start of the second channel and the failed one after the close: refused calls count too,
    // and a handle that is no longer known is logged as a question mark.
    EXPECT_EQ(box_.call_count("ZCAN_StartCAN"), 2U);
    EXPECT_NE(box_.call_log("ZCAN_StartCAN").find("ZCAN_StartCAN(?) = 0\n"), std::string::npos);

    // Leaves a device and a channel open for the reset to close. The null name below asks for the
    // calls of all functions together.
    open_channel();
    box_.reset();
    EXPECT_EQ(box_.open_devices(), 0U);
    EXPECT_EQ(box_.open_channels(), 0U);
    EXPECT_EQ(box_.call_count(nullptr), 0U);
}

TEST_P(EachBuild, ClearBufferEmptiesTheQueue) {
    void* channel = open_channel();
    talo_sim_frame frame{};
    frame.can_id = 0x790;
    frame.len = 1;
    ASSERT_EQ(box_.queue_receive(&frame), 1);
    EXPECT_EQ(box_.clear_buffer(channel), 1U);
    EXPECT_TRUE(receive(channel, 0).empty());
    frame.channel = 1;
    EXPECT_EQ(box_.queue_receive(&frame), 0) << "channel 1 was never set up";
}

// ---- unplugging -------------------------------------------------------------------------------

TEST_P(EachBuild, UnpluggedDeviceIsOfflineAndCarriesNothingUntilPluggedBackIn) {
    void* device = open_device();
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);
    // The answer to this handshake is left in the queue. It is what must be held back while the
    // box is unplugged and delivered after it is plugged in again.
    send(channel, 0x791, {0xAB, 0x01, 0x01, 0xFB});
    box_.set_telemetry_hz(1000);
    box_.unplug(0);
    box_.unplug(1);

    // The box reports 3 for off line and 2 for on line.
    EXPECT_EQ(box_.is_online(device), 3U);
    EXPECT_TRUE(receive(channel, 30).empty()) << "neither the queued answer nor telemetry";
    const auto release = transmit_record(0x791, {0xAB, 0x00, 0x01, 0xFB});
    EXPECT_EQ(box_.transmit(channel, release.data(), 1), 0U);
    // The handshake sent before the unplugging is the one frame counted; the release was refused
    // and reached neither the record nor the module.
    EXPECT_EQ(box_.transmitted_count(), 1U);
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1) << "the module never heard the release";
    EXPECT_EQ(box_.open_device(kDeviceType, 1, 0), nullptr) << "an unplugged box cannot be opened";

    box_.replug(0);
    EXPECT_EQ(box_.is_online(device), 2U);
    // The first record is the old answer: it was queued before the telemetry rate was raised, and
    // unplugging did not drop it.
    const auto back = receive(channel, 1000, 1);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].data, (Bytes{0xAB, 0x81, 0x01, 0xFB}));
    EXPECT_EQ(box_.transmit(channel, release.data(), 1), 1U);

    // Pulled again: the host can still let go of the channel and the device.
    box_.unplug(0);
    EXPECT_EQ(box_.reset_can(channel), 1U);
    EXPECT_EQ(box_.close_device(device), 1U);
    EXPECT_EQ(box_.open_devices(), 0U);
    EXPECT_EQ(box_.open_channels(), 0U);
    EXPECT_EQ(box_.call_log("ZCAN_IsDeviceOnLine"),
              "ZCAN_IsDeviceOnLine(dev0) = 3\nZCAN_IsDeviceOnLine(dev0) = 2\n");

    box_.reset();  // plugs every box back in
    void* again = box_.open_device(kDeviceType, 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(box_.is_online(again), 2U);
}

TEST_F(ZlgBox, EnvironmentUnplugsAfterItsTimeAndCopiesTheCallLogToAFile) {
    // The clock value in the name keeps runs apart, so an old file cannot be mistaken for this
    // one.
    const auto file =
        std::filesystem::temp_directory_path() /
        ("talo-sim-calls-" + std::to_string(Clock::now().time_since_epoch().count()) + ".log");
    talo::sim::testing::set_environment("TALO_SIM_CALL_LOG_FILE", file.string().c_str());
    talo::sim::testing::set_environment("TALO_SIM_UNPLUG_AFTER_MS", "0");
    void* device = open_device();
    // Three equal calls in a row become one line and a note of two repeats in the log; the
    // different result of the next call starts a new line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box_.is_online(device), 3U) << "off line from the open on";
    }
    box_.replug(0);  // the control function overrides the variable
    EXPECT_EQ(box_.is_online(device), 2U);
    box_.close_device(device);
    box_.reset();  // closes the file
    EXPECT_EQ(read_file(file),
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_IsDeviceOnLine(dev0) = 3\n"
              "(repeated 2 more times)\n"
              "ZCAN_IsDeviceOnLine(dev0) = 2\n"
              "ZCAN_CloseDevice(dev0) = 1\n");
    std::filesystem::remove(file);

    // Read again after reset, the time counts from the first open since.
    talo::sim::testing::set_environment("TALO_SIM_CALL_LOG_FILE", nullptr);
    // Not off line at once now, so the loop below can see the box on line first. Its deadline of
    // ten seconds keeps a box that does not go away from hanging the test.
    talo::sim::testing::set_environment("TALO_SIM_UNPLUG_AFTER_MS", "200");
    const auto opened = Clock::now();
    device = open_device();
    const auto deadline = opened + std::chrono::seconds(10);
    while (box_.is_online(device) == 2U && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(box_.is_online(device), 3U);
    // Timed from before the open, which makes the 200 ms a lower bound that a slow machine cannot
    // break.
    EXPECT_GE(Clock::now() - opened, std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_P(EachBuild, DeviceAwayForATimeComesBackByItselfWithItsModuleStillOnCanFd) {
    box_.set_telemetry_hz(0);
    void* device = open_device();
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);
    ASSERT_EQ(knock(channel).size(), 1U);

    // Open: the old handles work again once it is back.
    const auto away = std::chrono::milliseconds(300);
    const auto pulled = Clock::now();
    box_.unplug_for(0, 300);
    // What happens during the absence is looked at first and judged after the clock is read. If
    // the 300 ms were over by then, the values could belong to either state, so the test is
    // skipped instead of failing.
    const auto online_while_away = box_.is_online(device);
    const auto release = transmit_record(0x791, {0xAB, 0x00, 0x01, 0xFB});
    const auto taken_while_away = box_.transmit(channel, release.data(), 1);
    if (Clock::now() - pulled >= away) {
        GTEST_SKIP() << "too slow to look at the box while it was away";
    }
    EXPECT_EQ(online_while_away, 3U);
    EXPECT_EQ(taken_while_away, 0U);
    talo_sim_frame queued{};
    queued.can_id = 0x123;
    // A frame can be queued while the box is away. The receive then waits through the rest of the
    // absence and returns with it, well before its own limit of 5 seconds.
    ASSERT_EQ(box_.queue_receive(&queued), 1);
    const auto back = receive(channel, 5000, 1);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].can_id, 0x123U);
    EXPECT_GE(Clock::now() - pulled, away);
    EXPECT_LT(Clock::now() - pulled, std::chrono::milliseconds(4000))
        << "the wait ends when the cable is back, not when it runs out";
    EXPECT_EQ(box_.is_online(device), 2U);
    EXPECT_EQ(box_.transmitted_count(), 1U) << "only the handshake before it went";
    ASSERT_EQ(box_.close_device(device), 1U);

    // Closed: opens fail while it is away and work after, and the module is still on CAN FD.
    const auto pulled_again = Clock::now();
    box_.unplug_for(0, 300);
    void* reopened = box_.open_device(kDeviceType, 0, 0);
    // On a slow machine the box may be back before this open runs, so a handle is accepted if the
    // 300 ms have passed.
    EXPECT_TRUE(reopened == nullptr || Clock::now() - pulled_again >= away) << "opened while away";
    // The handle is tested before another open is tried: a second open of a box that is already
    // open gives null and would overwrite it.
    EXPECT_TRUE(
        eventually([&] { return reopened || (reopened = box_.open_device(kDeviceType, 0, 0)); }));
    EXPECT_GE(Clock::now() - pulled_again, away);
    EXPECT_EQ(box_.is_online(reopened), 2U);
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1);
    // No new handshake is sent on this channel, so an answer shows that the module kept its state
    // through the absence and the close.
    void* fresh = init_channel(reopened, 0);
    ASSERT_EQ(box_.start_can(fresh), 1U);
    send(fresh, 0x791, ano_frame(0xFE, 0x01, 0xE0, {1}));
    EXPECT_FALSE(drain(fresh).empty()) << "a module on CAN FD answers with a check frame";

    box_.unplug_for(0, 100);
    box_.unplug(0);  // a later call replaces the timed one
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(box_.is_online(reopened), 3U);
}

TEST_F(ZlgBox, EnvironmentAwayTimeUnplugsOncePerDeviceIndex) {
    // The box is away from 100 ms to 600 ms after its first open, which is where the 600 ms below
    // come from. Closing the device during that time does not change it.
    talo::sim::testing::set_environment("TALO_SIM_UNPLUG_AFTER_MS", "100");
    talo::sim::testing::set_environment("TALO_SIM_AWAY_MS", "500");
    const auto first_open = Clock::now();
    void* device = open_device();
    EXPECT_TRUE(eventually([&] { return box_.is_online(device) == 3U; }));
    EXPECT_GE(Clock::now() - first_open, std::chrono::milliseconds(100));
    ASSERT_EQ(box_.close_device(device), 1U);

    void* early = box_.open_device(kDeviceType, 0, 0);
    EXPECT_TRUE(early == nullptr || Clock::now() - first_open >= std::chrono::milliseconds(600))
        << "opened while away";
    void* back = early;
    EXPECT_TRUE(eventually([&] { return back || (back = box_.open_device(kDeviceType, 0, 0)); }));
    EXPECT_GE(Clock::now() - first_open, std::chrono::milliseconds(600));

    // Later opens do not start it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(box_.is_online(back), 2U);
    ASSERT_EQ(box_.close_device(back), 1U);
    // A reopen followed by a wait longer than the 100 ms: if opening started the time again, the
    // box would be off line here.
    void* again = open_device();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(box_.is_online(again), 2U);

    // Another index has a time of its own.
    void* other = box_.open_device(kDeviceType, 1, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(eventually([&] { return box_.is_online(other) == 3U; }));
}

// ---- bus-off ----------------------------------------------------------------------------------

TEST_P(EachBuild, BusOffChannelSendsAndHearsNothingUntilReset) {
    box_.set_telemetry_hz(1000);
    // A bit of its own beside the bus-off bit, so that the checks below show the two combined and,
    // after the channel's reset, this one left alone.
    box_.set_channel_error(0x02);
    box_.set_bus_off(0, 0);  // nothing open yet: no effect
    void* channel = paired_channel();
    EXPECT_EQ(channel_error(channel), 0x02U);

    box_.set_bus_off(0, 0);
    box_.set_bus_off(0, 1);  // never set up
    box_.set_bus_off(1, 0);  // no such device
    const auto sent = box_.transmitted_count();
    // Takes away telemetry that was queued before the bus-off, so that the next drain shows just
    // what comes afterwards.
    drain(channel);
    EXPECT_EQ(channel_error(channel), 0x02U | kBusOffBit);
    const auto release = transmit_record(0x791, {0xAB, 0x00, 0x01, 0xFB});
    EXPECT_EQ(box_.transmit(channel, release.data(), 1), 0U);
    EXPECT_EQ(box_.transmitted_count(), sent);
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1) << "the module never heard the release";
    talo_sim_frame queued{};
    queued.can_id = 0x123;
    ASSERT_EQ(box_.queue_receive(&queued), 1);
    const auto got = drain(channel);
    ASSERT_EQ(got.size(), 1U) << "what was queued comes, telemetry does not";
    EXPECT_EQ(got[0].can_id, 0x123U);
    EXPECT_TRUE(receive(channel, 60).empty());

    // The reset ends the bus-off and the start puts the channel back on the bus. The module stayed
    // on CAN FD, so telemetry resumes without a handshake, and the release sent again is heard
    // this time.
    EXPECT_EQ(box_.reset_can(channel), 1U);
    EXPECT_EQ(box_.start_can(channel), 1U);
    EXPECT_EQ(channel_error(channel), 0x02U);
    EXPECT_FALSE(receive(channel, 2000).empty()) << "telemetry again";
    EXPECT_EQ(box_.transmit(channel, release.data(), 1), 1U);
    EXPECT_EQ(box_.module_on_canfd(0, 0), 0);
    EXPECT_NE(
        box_.call_log("ZCAN_ReadChannelErrInfo").find("ZCAN_ReadChannelErrInfo(dev0/ch0) = 1\n"),
        std::string::npos);
}

TEST_P(EachBuild, BusOffEndsWithItsDevice) {
    for (const bool by_reset : {false, true}) {
        SCOPED_TRACE(by_reset ? "talo_sim_reset" : "ZCAN_CloseDevice");
        void* device = open_device();
        void* channel = init_channel(device, 0);
        ASSERT_EQ(box_.start_can(channel), 1U);
        box_.set_bus_off(0, 0);
        ASSERT_EQ(channel_error(channel), kBusOffBit);
        if (by_reset) {
            box_.reset();
        } else {
            ASSERT_EQ(box_.close_device(device), 1U);
        }
        channel = open_channel();
        EXPECT_EQ(channel_error(channel), 0U);
        EXPECT_EQ(box_.transmit(channel, transmit_record(0x791, {1}).data(), 1), 1U);
        // Closes what this pass opened, since the next pass opens the same box and a second open
        // would give null.
        box_.reset();
    }
}

TEST_F(ZlgBox, EnvironmentBusOffComesOnceAfterTheChannelsFirstStart) {
    talo::sim::testing::set_environment("TALO_SIM_BUS_OFF_AFTER_MS", "150");
    void* device = open_device();
    void* channel = init_channel(device, 0);
    const auto started = Clock::now();
    ASSERT_EQ(box_.start_can(channel), 1U);
    EXPECT_TRUE(eventually([&] { return (channel_error(channel) & kBusOffBit) != 0; }));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(150));
    const auto record = transmit_record(0x791, {1});
    EXPECT_EQ(box_.transmit(channel, record.data(), 1), 0U);
    EXPECT_EQ(box_.is_online(device), 2U);

    // Started again, or opened again: the channel stays on the bus.
    ASSERT_EQ(box_.reset_can(channel), 1U);
    ASSERT_EQ(box_.start_can(channel), 1U);
    // Longer than the 150 ms, so a second bus-off counted from this start would have shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(channel_error(channel), 0U);
    EXPECT_EQ(box_.transmit(channel, record.data(), 1), 1U);
    ASSERT_EQ(box_.close_device(device), 1U);
    channel = open_channel();
    EXPECT_EQ(channel_error(channel), 0U);
}

// ---- a module without power -------------------------------------------------------------------

TEST_P(EachBuild, LateModuleAnswersNothingUntilItIsReady) {
    box_.set_telemetry_hz(1000);
    void* channel = paired_channel();

    const auto off = std::chrono::milliseconds(300);
    // Read before the command, so the module cannot be ready earlier than 300 ms after this point.
    // If the collecting below ends sooner than that, the module was off throughout.
    const auto powered_off = Clock::now();
    box_.set_module_ready_after(300);
    drain(channel);
    const auto release = transmit_record(0x791, {0xAB, 0x00, 0x01, 0xFB});
    const auto taken = box_.transmit(channel, release.data(), 1);
    const auto quiet = receive(channel, 60);
    const auto on_canfd = box_.module_on_canfd(0, 0);
    if (Clock::now() - powered_off >= off) {
        GTEST_SKIP() << "too slow to look at the module while it was off";
    }
    EXPECT_EQ(taken, 1U) << "the box takes it";
    EXPECT_TRUE(quiet.empty()) << "no answer, no telemetry";
    EXPECT_EQ(on_canfd, 1) << "the module never heard the release";

    // Asks for up to 64 records, so a backlog would show: at 1000 Hz, 300 ms of telemetry would be
    // some 300 frames. The call returns at the first frames, which hold a single ANO frame.
    const auto resumed = receive(channel, 5000, 64);
    ASSERT_FALSE(resumed.empty());
    Bytes stream;
    for (const auto& frame : resumed) {
        EXPECT_EQ(frame.can_id, 0x790U);
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    EXPECT_EQ(split_frames(stream).size(), 1U)
        << "telemetry starts afresh: nothing piled up while the module was off";
    EXPECT_GE(Clock::now() - powered_off, off);
    EXPECT_LT(Clock::now() - powered_off, std::chrono::milliseconds(4000))
        << "the wait ends when the module is ready, not when it runs out";
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1) << "the release was not kept for later";

    box_.set_module_ready_after(0);
    EXPECT_EQ(box_.transmit(channel, release.data(), 1), 1U);
    const auto answer = drain(channel);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().data, (Bytes{0xAB, 0x80, 0x01, 0xFB}));
}

TEST_F(ZlgBox, EnvironmentModuleIsReadyAfterItsTimeFromTheFirstOpen) {
    talo::sim::testing::set_environment("TALO_SIM_MODULE_READY_AFTER_MS", "300");
    box_.set_telemetry_hz(0);
    // One clock value is taken before the open and one after it. The earlier one bounds the time
    // when the module must still be silent, the later one the time when it must be ready: 320 ms
    // after it is past the 300 ms however long the open took.
    const auto first_open = Clock::now();
    void* device = open_device();
    const auto opened = Clock::now();
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);
    const auto silence = knock(channel);
    if (Clock::now() - first_open < std::chrono::milliseconds(300)) {
        EXPECT_TRUE(silence.empty());
    }

    // Opened again once the time from the first open has passed: ready at once.
    ASSERT_EQ(box_.close_device(device), 1U);
    std::this_thread::sleep_until(opened + std::chrono::milliseconds(320));
    channel = open_channel();
    const auto answer = knock(channel);
    ASSERT_EQ(answer.size(), 1U) << "ready at once: the time runs from the first open";
    EXPECT_EQ(answer[0].data, (Bytes{0xAB, 0x81, 0x01, 0xFB}));
}

TEST_P(EachBuild, PowerCycledModuleIsSilentThenBackOnUsb) {
    box_.set_telemetry_hz(1000);
    void* channel = paired_channel();
    ASSERT_FALSE(receive(channel, 100).empty()) << "telemetry flows before the cut";

    const auto off = std::chrono::milliseconds(300);
    const auto cut = Clock::now();
    box_.power_cycle(300);
    drain(channel);  // frames that were on the bus already
    // Asks for CAN FD while the module has no power. The request must be lost: afterwards the
    // module is on USB and needs a fresh handshake.
    const auto unanswered = knock(channel);
    const auto quiet = receive(channel, 60);
    const auto on_canfd = box_.module_on_canfd(0, 0);
    if (Clock::now() - cut >= off) {
        GTEST_SKIP() << "too slow to look at the module while it was off";
    }
    EXPECT_TRUE(unanswered.empty()) << "no handshake answer while off";
    EXPECT_TRUE(quiet.empty()) << "no telemetry while off";
    EXPECT_EQ(on_canfd, 0) << "the debug channel went back to USB with the power";

    std::this_thread::sleep_until(cut + off + std::chrono::milliseconds(20));
    // The module has power again but has not been asked to switch. Unlike a module that was merely
    // late, it does not pick up its telemetry.
    EXPECT_TRUE(receive(channel, 100).empty()) << "powered again, on USB: no telemetry";
    const auto answer = knock(channel);
    // More than one frame may arrive, since telemetry starts once the module has switched; the
    // answer comes first.
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0].data, (Bytes{0xAB, 0x81, 0x01, 0xFB})) << "switched anew";
    EXPECT_FALSE(receive(channel, 100).empty()) << "telemetry again once paired";
}

TEST_F(ZlgBox, EnvironmentPowerCyclesTheModulesOnceFromTheFirstOpen) {
    using std::chrono::milliseconds;
    // Sets the cut to 100 ms after the first open. The power then stays away for 500 ms, so the
    // module is off from 100 to 600 ms; the test knocks at about 300 and 620 ms.
    talo::sim::testing::set_environment("TALO_SIM_POWER_CYCLE_AFTER_MS", "100");
    box_.set_telemetry_hz(0);
    const auto first_open = Clock::now();
    void* device = open_device();
    const auto opened = Clock::now();
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);
    const auto paired = knock(channel);
    if (Clock::now() - first_open >= milliseconds(100)) {
        GTEST_SKIP() << "too slow to pair before the power went";
    }
    ASSERT_EQ(paired.size(), 1U);

    std::this_thread::sleep_until(opened + milliseconds(300));
    const auto off = knock(channel);
    // Read after the knock: if it is still before 600 ms, the whole wait for an answer lay inside
    // the time without power.
    const bool looked_while_off = Clock::now() < first_open + milliseconds(600);
    EXPECT_EQ(box_.module_on_canfd(0, 0), 0) << "back on USB";
    if (looked_while_off) {
        EXPECT_TRUE(off.empty()) << "off for 500 ms";
    }

    std::this_thread::sleep_until(opened + milliseconds(620));
    const auto answer = knock(channel);
    ASSERT_EQ(answer.size(), 1U) << "powered again";
    EXPECT_EQ(answer[0].data, (Bytes{0xAB, 0x81, 0x01, 0xFB}));

    // Once per process: an open after it does not start it again.
    ASSERT_EQ(box_.close_device(device), 1U);
    // The wait of 150 ms is longer than the 100 ms, so a second cut would have put the module back
    // on USB; it is still on CAN FD from the handshake above.
    const auto reopened = Clock::now();
    open_channel();
    std::this_thread::sleep_until(reopened + milliseconds(150));
    EXPECT_EQ(box_.module_on_canfd(0, 0), 1);
}

// ---- receive waiting ---------------------------------------------------------------------------

TEST_F(ZlgBox, ReceiveWaitsForAFrameAtMostItsWait) {
    void* channel = open_channel();
    const auto timed = [&](std::int32_t wait) {
        const auto start = Clock::now();
        const auto frames = receive(channel, wait, 1);
        return std::pair{frames.size(),
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
    };

    const auto [none_now, quick] = timed(0);
    const auto [none_later, waited] = timed(60);
    // Queues a frame from another thread about 30 ms into the long wait, so the receive has to be
    // woken by it.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        talo_sim_frame frame{};
        frame.can_id = 0x790;
        box_.queue_receive(&frame);
    });
    const auto [one, woken] = timed(3000);
    late.join();

    EXPECT_EQ(none_now, 0U);
    EXPECT_LT(quick, 50.0);
    EXPECT_EQ(none_later, 0U);
    // Slightly under the 60 ms asked for, to leave room for the timer's grain. The limit of 1500
    // ms is half the long wait, enough to tell a wakeup from a wait that ran out.
    EXPECT_GE(waited, 55.0);
    EXPECT_EQ(one, 1U);
    EXPECT_LT(woken, 1500.0);
    EXPECT_EQ(box_.call_log("ZCAN_ReceiveFD"),
              "ZCAN_ReceiveFD(dev0/ch0, 1, 0) = 0\n"
              "ZCAN_ReceiveFD(dev0/ch0, 1, 60) = 0\n"
              "ZCAN_ReceiveFD(dev0/ch0, 1, 3000) = 1\n");
}

// ---- result rules and the call log
// ----------------------------------------------------------------

TEST_F(ZlgBox, ResultRulesPickTheirCalls) {
    auto set_value = box_.get<std::uint32_t(void*, const char*, const char*)>("ZCAN_SetValue");
    void* device = open_device();

    // The rule fits one path, which includes the channel: the same setting of channel 1 and the
    // other rate of channel 0 keep their normal results.
    box_.set_result_for("ZCAN_SetValue", "0/canfd_dbit_baud_rate", 0);
    EXPECT_EQ(set_value(device, "0/canfd_abit_baud_rate", "1000000"), 1U);
    EXPECT_EQ(set_value(device, "0/canfd_dbit_baud_rate", "5000000"), 0U);
    EXPECT_EQ(set_value(device, "1/canfd_dbit_baud_rate", "5000000"), 1U);
    EXPECT_EQ(set_value(device, "1/canfd_abit_baud_rate", "fast"), 0U) << "not a bit rate";

    // Without a path the rule fits each call of the function, and its value comes back unchanged.
    box_.set_result("ZCAN_SetValue", 4);
    EXPECT_EQ(set_value(device, "0/initenal_resistance", "1"), 4U);
    box_.set_result_for("ZCAN_SetValue", "0/initenal_resistance", 1);
    EXPECT_EQ(set_value(device, "0/initenal_resistance", "1"), 1U) << "the later rule wins";

    // Null fits any path, 3 is the result and 1 the number of calls; the second call is back to
    // normal.
    box_.set_result_times("ZCAN_IsDeviceOnLine", nullptr, 3, 1);
    EXPECT_EQ(box_.is_online(device), 3U);
    EXPECT_EQ(box_.is_online(device), 2U);

    EXPECT_EQ(box_.call_log("ZCAN_SetValue"),
              "ZCAN_SetValue(dev0, 0/canfd_abit_baud_rate, 1000000) = 1\n"
              "ZCAN_SetValue(dev0, 0/canfd_dbit_baud_rate, 5000000) = 0\n"
              "ZCAN_SetValue(dev0, 1/canfd_dbit_baud_rate, 5000000) = 1\n"
              "ZCAN_SetValue(dev0, 1/canfd_abit_baud_rate, fast) = 0\n"
              "ZCAN_SetValue(dev0, 0/initenal_resistance, 1) = 4\n"
              "ZCAN_SetValue(dev0, 0/initenal_resistance, 1) = 1\n");
}

TEST_F(ZlgBox, TransmitIsAcceptedOnTheChosenTry) {
    void* channel = open_channel();
    // The count names the try that succeeds: with 3, two calls give 0 and later ones are taken, so
    // four calls record two frames.
    box_.accept_transmit_after(3);
    const auto record = transmit_record(0x791, {1});
    std::vector<std::uint32_t> results;
    results.reserve(4);
    for (int i = 0; i < 4; ++i) {
        results.push_back(box_.transmit(channel, record.data(), 1));
    }
    EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(box_.transmitted_count(), 2U);
}

TEST_F(ZlgBox, ReceiveResultRuleLeavesTheQueueAlone) {
    void* channel = open_channel();
    talo_sim_frame frame{};
    frame.can_id = 0x790;
    ASSERT_EQ(box_.queue_receive(&frame), 1);
    box_.set_result("ZCAN_ReceiveFD", 0xFFFF'FFFF);
    // The pattern shows that a forced result skips the normal work: the buffer is not written and
    // the frame is still there once the rule is cleared.
    Bytes raw(kReceiveRecordSize, 0xEE);
    EXPECT_EQ(box_.receive(channel, raw.data(), 1, 0), 0xFFFF'FFFFU);
    EXPECT_EQ(raw, Bytes(kReceiveRecordSize, 0xEE));
    box_.clear_results();
    EXPECT_EQ(receive(channel, 0).size(), 1U);
}

TEST_F(ZlgBox, NullHandlesAndTheLastErrorOfAFailedOpen) {
    box_.set_last_error(5);
    box_.set_result("ZCAN_OpenDevice", 0);
    // Starts from no error, so the 5 seen after the failed open must have been set by the box.
    talo::sim::testing::clear_last_error();
    EXPECT_EQ(box_.open_device(kDeviceType, 0, 0), nullptr);
    EXPECT_EQ(talo::sim::testing::last_error(), 5U);
    EXPECT_EQ(box_.open_devices(), 0U);

    box_.clear_results();
    // Here the text is compared with the channel number, so channel 0 can be set up and channel 1
    // gives null.
    box_.set_result_for("ZCAN_InitCAN", "1", 0);
    void* device = open_device();
    EXPECT_NE(init_channel(device, 0), nullptr);
    EXPECT_EQ(init_channel(device, 1), nullptr);
    EXPECT_EQ(box_.open_channels(), 1U);
    // The log holds the exported vendor calls in order; the control calls that set results and
    // errors do not appear in it.
    EXPECT_EQ(box_.call_log(),
              "ZCAN_OpenDevice(41, 0, 0) = null\n"
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_InitCAN(dev0, 0, can_type=1 mode=0) = dev0/ch0\n"
              "ZCAN_InitCAN(dev0, 1, can_type=1 mode=0) = null\n");
}

TEST_F(CxBox, ChannelSettingCallsAreLoggedWithChannelAndValue) {
    using SetCall = std::uint32_t(void*, std::uint32_t, std::uint32_t);
    void* device = open_device();
    box_.set_result_for("ZCAN_SetDbitBaud", "1", 0);

    EXPECT_EQ(box_.get<SetCall>("ZCAN_SetAbitBaud")(device, 1, 1'000'000), 1U);
    EXPECT_EQ(box_.get<SetCall>("ZCAN_SetDbitBaud")(device, 1, 5'000'000), 0U);
    EXPECT_EQ(box_.get<SetCall>("ZCAN_SetDbitBaud")(device, 0, 5'000'000), 1U);
    EXPECT_EQ(box_.get<SetCall>("ZCAN_SetCANFDStandard")(device, 1, 0), 1U);
    EXPECT_EQ(box_.get<SetCall>("ZCAN_SetResistanceEnable")(device, 1, 1), 1U);

    EXPECT_EQ(box_.call_log(),
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_SetAbitBaud(dev0, 1, 1000000) = 1\n"
              "ZCAN_SetDbitBaud(dev0, 1, 5000000) = 0\n"
              "ZCAN_SetDbitBaud(dev0, 0, 5000000) = 1\n"
              "ZCAN_SetCANFDStandard(dev0, 1, 0) = 1\n"
              "ZCAN_SetResistanceEnable(dev0, 1, 1) = 1\n");
}

TEST(VendorExports, EachBuildExportsItsVendorsFunctions) {
    struct Export {
        const char* name;
        bool zlg;
        bool cx;
    };
    // ZLG sets its rates through ZCAN_SetValue with a path, CX has one function per setting. The
    // reset is part of the box's own control functions and must be found in both.
    const Export kExports[] = {
        {"ZCAN_SetValue", true, false},
        {"ZCAN_ReadChannelErrInfo", true, true},
        {"ZCAN_ReadChannelStatus", true, true},
        {"ZCAN_SetAbitBaud", false, true},
        {"ZCAN_SetDbitBaud", false, true},
        {"ZCAN_SetCANFDStandard", false, true},
        {"ZCAN_SetResistanceEnable", false, true},
        {"ZCAN_OpenDevice", true, true},
        {"talo_sim_reset", true, true},
    };
    for (const auto& e : kExports) {
        EXPECT_EQ(box_for(kZlgBuild).exports(e.name), e.zlg) << e.name;
        EXPECT_EQ(box_for(kCxBuild).exports(e.name), e.cx) << e.name;
    }
}

// ---- environment
// ----------------------------------------------------------------------------------

TEST_F(ZlgBox, EnvironmentConfiguresTheBoxWhenADeviceOpens) {
    talo::sim::testing::set_environment("TALO_SIM_MODULE_ID", "7");
    talo::sim::testing::set_environment("TALO_SIM_HANDSHAKE", "refuse");
    talo::sim::testing::set_environment("TALO_SIM_TELEMETRY_HZ", "0");
    talo::sim::testing::set_environment("TALO_SIM_CAN_NUM", "1");
    void* device = open_device();
    Bytes info(kDeviceInfoSize);
    ASSERT_EQ(box_.device_info(device, info.data()), 1U);
    EXPECT_EQ(info[10], 1);
    EXPECT_EQ(init_channel(device, 1), nullptr);
    void* channel = init_channel(device, 0);
    ASSERT_EQ(box_.start_can(channel), 1U);

    // The request carries the configured ID 7, and a module with another ID would leave it
    // unanswered, so the refusal C1 shows that both variables were read.
    send(channel, 0x791, {0xAB, 0x01, 0x07, 0xFB});
    const auto refused = drain(channel);
    box_.set_handshake(TALO_SIM_HANDSHAKE_ACCEPT);  // the control function overrides the variable
    send(channel, 0x791, {0xAB, 0x01, 0x07, 0xFB});
    const auto accepted = drain(channel);

    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].data, (Bytes{0xAB, 0xC1, 0x07, 0xFB}));
    ASSERT_EQ(accepted.size(), 1U) << "telemetry is off";
    EXPECT_EQ(accepted[0].data, (Bytes{0xAB, 0x81, 0x07, 0xFB}));
}

}  // namespace
