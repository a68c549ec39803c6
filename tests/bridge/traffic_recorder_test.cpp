/*
 * Records CAN frames and UDP datagrams into pcapng files and reads them back to compare contents,
 * order and times. The test thread hands records over with can_frame and datagram and a writer
 * stores them, so a file is read only after close() or the destructor has finished it. The fixture
 * gives each test its own directory, a configuration and the list of logged lines, which shows
 * whether a recording stayed silent or reported its one problem. The last tests use a path that
 * cannot be created, a full device and a stalled pipe to show that the recorder's calls go on
 * regardless.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/traffic_recorder.hpp"
#include "support/pcapng_reader.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UdpEndpoint;
using testing::decode_ipv4_udp;
using testing::decode_socketcan;
using testing::read_pcapng;

// Direction values in the flags of a pcapng packet, as seen from the recording side.
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;

// Uses the system clock because packet times count from the Unix epoch and are compared with this
// value; a steady clock has no such fixed origin.
std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Byte i holds first + i, wrapping at 256, so size 3 from 0xA0 gives A0 A1 A2. A shifted or
// truncated payload therefore compares unequal.
Bytes counting_bytes(std::size_t size, std::uint8_t first = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

// A directory of its own and a run configuration whose log lines the test reads. The lines are
// kept without a lock: a line logged from any other thread than the test's shows under TSan.
class TrafficRecorderTest : public ::testing::Test {
protected:
    TrafficRecorderTest() {
        fs::create_directories(directory);
        config.bus = BusConfig{.adapter = "zlg", .channel = "USBCANFD_200U:0:0"};
        config.log_handler = [this](const std::string& line) { lines.push_back(line); };
    }
    // Errors are ignored because a destructor must not throw; a leftover directory fails no test.
    ~TrafficRecorderTest() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // The counter keeps two directories apart even when both calls read the same clock value.
    static fs::path unique_directory() {
        static int counter = 0;
        return fs::temp_directory_path() /
               ("talo-recorder-" + std::to_string(now_ns()) + "-" + std::to_string(++counter));
    }

    // Members are initialized in this order: file is built from directory, and the constructor
    // body then creates the directory on disk.
    fs::path directory = unique_directory();
    fs::path file = directory / "run.pcapng";
    UdpBridgeConfig config;
    std::vector<std::string> lines;
};

TEST_F(TrafficRecorderTest, WritesBothInterfacesAndEveryRecordInCallOrder) {
    const std::uint64_t before = now_ns();
    {
        TrafficRecorder recorder(file, config);
        EXPECT_TRUE(recorder.recording());
        recorder.can_frame(true, CanFdFrame(0x791, {0xAB, 0x01, 0x01, 0xFB}));
        recorder.can_frame(false, CanFdFrame(0x790, counting_bytes(64)));
        // The last two arguments are the FD and bit-rate switch settings: true, false is expected
        // as flags 0x04 and false, false as 0x00. The frames that leave them out are expected as
        // 0x05, so both default to on.
        recorder.can_frame(true, CanFdFrame(0x791, counting_bytes(12), true, false));
        recorder.can_frame(false, CanFdFrame(0x790, {1, 2, 3}, false, false));
        recorder.datagram({"127.0.0.1", 9001}, {"0.0.0.0", 9000}, counting_bytes(10, 0xA0));
        recorder.datagram({"0.0.0.0", 9000}, {"127.0.0.1", 9001}, counting_bytes(5));
        recorder.datagram({"127.0.0.1", 50000}, {"127.0.0.1", 9000}, {});
        recorder.close();
        EXPECT_FALSE(recorder.recording());
    }
    const std::uint64_t after = now_ns();
    EXPECT_TRUE(lines.empty());

    const auto recording = read_pcapng(file);
    ASSERT_EQ(recording.interfaces.size(), 2U);
    // Link type 227 is SocketCAN and 228 is raw IPv4, which decides the decoder used for each
    // packet below. A time resolution of 9 means units of 10^-9 seconds.
    EXPECT_EQ(recording.interfaces[0].link_type, 227);
    EXPECT_EQ(recording.interfaces[0].name, "zlg:USBCANFD_200U:0:0");
    EXPECT_EQ(recording.interfaces[0].time_resolution, 9);
    EXPECT_EQ(recording.interfaces[1].link_type, 228);
    EXPECT_EQ(recording.interfaces[1].name, "udp 0.0.0.0:9000");
    EXPECT_EQ(recording.interfaces[1].time_resolution, 9);

    struct CanRecord {
        std::uint32_t id;
        std::uint8_t flags;  // FD 0x04, bit-rate switch 0x01
        Bytes data;
        std::uint32_t direction;
    };
    const CanRecord can[] = {
        {0x791, 0x05, {0xAB, 0x01, 0x01, 0xFB}, kOutbound},
        {0x790, 0x05, counting_bytes(64), kInbound},
        {0x791, 0x04, counting_bytes(12), kOutbound},
        {0x790, 0x00, {1, 2, 3}, kInbound},
    };
    struct UdpRecord {
        std::string source;
        int source_port;
        std::string target;
        int target_port;
        Bytes payload;
    };
    const UdpRecord udp[] = {
        {"127.0.0.1", 9001, "127.0.0.1", 9000, counting_bytes(10, 0xA0)},
        {"127.0.0.1", 9000, "127.0.0.1", 9001, counting_bytes(5)},
        {"127.0.0.1", 50000, "127.0.0.1", 9000, {}},
    };
    // Must be fatal, because the loop indexes the expected tables by packet number and one packet
    // too many would read past the end of udp.
    ASSERT_EQ(recording.packets.size(), std::size(can) + std::size(udp));
    std::uint64_t previous = before;
    for (std::size_t i = 0; i < recording.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& packet = recording.packets[i];
        // Starting from the time before the recording, each packet may be as old as the previous
        // one but no older, so equal clock readings pass.
        EXPECT_GE(packet.time, previous);
        EXPECT_LE(packet.time, after);
        previous = packet.time;
        if (i < std::size(can)) {
            EXPECT_EQ(packet.interface, RECORDING_CAN_INTERFACE);
            EXPECT_EQ(packet.flags, can[i].direction);
            const auto frame = decode_socketcan(packet.data);
            EXPECT_EQ(frame.id, can[i].id);
            EXPECT_EQ(frame.flags, can[i].flags);
            EXPECT_EQ(frame.data, can[i].data);
            continue;
        }
        // The four CAN records come first, so packet 4 is compared with udp[0] and packet 6 with
        // udp[2].
        const auto& expected = udp[i - std::size(can)];
        EXPECT_EQ(packet.interface, RECORDING_UDP_INTERFACE);
        const auto datagram = decode_ipv4_udp(packet.data);
        EXPECT_TRUE(datagram.header_checksum_ok);
        EXPECT_EQ(datagram.source, expected.source);
        EXPECT_EQ(datagram.source_port, expected.source_port);
        EXPECT_EQ(datagram.target, expected.target);
        EXPECT_EQ(datagram.target_port, expected.target_port);
        EXPECT_EQ(datagram.payload, expected.payload);
    }
}

TEST_F(TrafficRecorderTest, UdpInterfaceNamesTheAddressTheRunBinds) {
    config.udp_peer_host = "127.0.0.1";  // as the window runs: the socket is on loopback
    {
        TrafficRecorder recorder(file, config);
        recorder.close();
    }
    const auto recording = read_pcapng(file);
    ASSERT_EQ(recording.interfaces.size(), 2U);
    EXPECT_EQ(recording.interfaces[1].name, "udp 127.0.0.1:9000");
}

TEST_F(TrafficRecorderTest, UnspecifiedAddressStandsForLoopbackOnlyBesideALoopbackEnd) {
    struct AddressCase {
        std::string from, to;
        std::string source, target;  // as recorded
    };
    const AddressCase cases[] = {
        {"127.0.0.1", "0.0.0.0", "127.0.0.1", "127.0.0.1"},
        {"127.0.0.5", "", "127.0.0.5", "127.0.0.1"},
        {"0.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "192.168.1.20", "0.0.0.0", "192.168.1.20"},
        {"10.0.0.2", "0.0.0.0", "10.0.0.2", "0.0.0.0"},
        {"10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.1"},
        {"255.255.255.255", "1.2.3.4", "255.255.255.255", "1.2.3.4"},
    };
    {
        TrafficRecorder recorder(file, config);
        for (const auto& c : cases) {
            recorder.datagram({c.from, 1}, {c.to, 2}, Bytes{0x01});
        }
    }
    const auto recording = read_pcapng(file);
    ASSERT_EQ(recording.packets.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto datagram = decode_ipv4_udp(recording.packets[i].data);
        EXPECT_EQ(datagram.source, cases[i].source) << cases[i].from << " -> " << cases[i].to;
        EXPECT_EQ(datagram.target, cases[i].target) << cases[i].from << " -> " << cases[i].to;
    }
}

TEST_F(TrafficRecorderTest, CloseIsFinalAndTheDestructorCloses) {
    TrafficRecorder recorder(file, config);
    recorder.can_frame(true, CanFdFrame(0x791, {1}));
    recorder.close();
    // A second close must do nothing, and the two records added after it must not reach the file.
    recorder.close();
    recorder.can_frame(true, CanFdFrame(0x791, {2}));
    recorder.datagram({"127.0.0.1", 1}, {"127.0.0.1", 2}, Bytes{3});
    // Read while the recorder still exists, so close() alone must have written everything out.
    EXPECT_EQ(read_pcapng(file).packets.size(), 1U);

    const fs::path second = directory / "second.pcapng";
    {
        TrafficRecorder unclosed(second, config);
        // No close() follows, so this record reaches the file only if the destructor finishes the
        // recording.
        unclosed.can_frame(false, CanFdFrame(0x790, {4}));
    }
    EXPECT_EQ(read_pcapng(second).packets.size(), 1U);
    EXPECT_TRUE(lines.empty());
}

// Enough records to wake the writer early many times while the test keeps adding.
TEST_F(TrafficRecorderTest, ManyRecordsArriveWholeAndInOrder) {
    constexpr int kDatagrams = 20'000;
    {
        TrafficRecorder recorder(file, config);
        for (int i = 0; i < kDatagrams; ++i) {
            Bytes payload(100, static_cast<std::uint8_t>(i));
            // The index is spread over two bytes, high byte first: datagram 0x1234 starts with 12
            // 34. As 20,000 fits in 16 bits, each datagram can be told from the others and a lost
            // or swapped one is found.
            payload[0] = static_cast<std::uint8_t>(i >> 8);
            recorder.datagram({"127.0.0.1", 9001}, {"0.0.0.0", 9000}, payload);
        }
    }
    const auto recording = read_pcapng(file);
    ASSERT_EQ(recording.packets.size(), static_cast<std::size_t>(kDatagrams));
    for (int i = 0; i < kDatagrams; ++i) {
        const auto payload = decode_ipv4_udp(recording.packets[i].data).payload;
        ASSERT_EQ(payload[0], static_cast<std::uint8_t>(i >> 8)) << i;
        ASSERT_EQ(payload[1], static_cast<std::uint8_t>(i)) << i;
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(TrafficRecorderTest, FileThatCannotBeCreatedLogsOnceAndRecordsNothing) {
    const fs::path missing = directory / "missing" / "run.pcapng";
    TrafficRecorder recorder(missing, config);
    // The constructor itself reports the failure, so the line is there before any record is added.
    ASSERT_EQ(lines.size(), 1U);
    // rfind with position 0 is a prefix test. The rest of the line is the system's reason, whose
    // wording differs between platforms.
    EXPECT_EQ(lines[0].rfind("流量录制失败，桥接继续运行: 无法创建 " + missing.string() + ": ", 0),
              0U)
        << lines[0];
    EXPECT_FALSE(recorder.recording());
    recorder.can_frame(true, CanFdFrame(0x791, {1}));
    recorder.datagram({"127.0.0.1", 1}, {"127.0.0.1", 2}, Bytes{3});
    recorder.close();
    EXPECT_EQ(lines.size(), 1U);
    EXPECT_FALSE(fs::exists(missing));
}

// A device that is always full stands for a disk that fills during the run.
TEST_F(TrafficRecorderTest, FullDiskEndsTheRecordingWithOneLineAndTheCallsGoOn) {
    const fs::path full = "/dev/full";
    if (!fs::exists(full)) {
        GTEST_SKIP() << "no /dev/full here";
    }
    TrafficRecorder recorder(full, config);
    EXPECT_TRUE(lines.empty()) << "opening succeeds; the writes fail";
    // The failure shows only once the writer has tried to write, so the loop keeps adding records
    // until recording() turns false. The deadline keeps a recorder that never notices from hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder.recording() && std::chrono::steady_clock::now() < deadline) {
        recorder.can_frame(true, CanFdFrame(0x791, counting_bytes(64)));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(recorder.recording());
    for (int i = 0; i < 100; ++i) {
        recorder.can_frame(false, CanFdFrame(0x790, {1}));
        recorder.datagram({"127.0.0.1", 1}, {"127.0.0.1", 2}, Bytes{3});
    }
    recorder.close();
    // Counted after close(), by which time the failure must have been reported, and reported once
    // despite the 200 calls made since.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("流量录制已停止，桥接继续运行: 写入 /dev/full 失败: ", 0), 0U)
        << lines[0];
}

// A reader that takes nothing until it is released, on a named pipe: the writer blocks in its
// write, and the bridge's calls must still return at once, dropping what no longer fits.
TEST_F(TrafficRecorderTest, WriterThatCannotKeepUpDropsRecordsInsteadOfHoldingTheCaller) {
    const fs::path pipe = directory / "pipe";
    // A non-zero result means that no pipe could be made. Skipping here, before the reader thread
    // starts, leaves no thread to join.
    if (std::system(("mkfifo '" + pipe.string() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no named pipes here";
    }
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    Bytes taken;
    std::thread reader([&] {
        // Opening a named pipe for reading waits until the recorder opens it for writing. The
        // stream then stays open unread, so the pipe fills and the writer blocks.
        std::ifstream in(pipe, std::ios::binary);
        {
            std::unique_lock lock(mutex);
            // should the calls block, the test still ends, with no drops to show
            released_changed.wait_for(lock, 60s, [&] { return released; });
        }
        // Reads until end of file, which comes when the recorder closes its end; the join below
        // therefore has to follow close().
        taken.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });

    constexpr int kFrames = 20'000;  // about 2.3 MB of blocks, well beyond the buffer's limit
    {
        // The limit is 256 << 10 = 262144 bytes. The frames need about nine times that, so some
        // must be dropped while nothing is being read.
        TrafficRecorder recorder(pipe, config, 256U << 10U);
        const CanFdFrame frame(0x790, counting_bytes(64));
        for (int i = 0; i < kFrames; ++i) {
            recorder.can_frame(false, frame);
        }
        {
            // The reader is released before close(), which has to write out what is still buffered
            // and would otherwise be stuck until the reader's 60 s limit.
            const std::lock_guard lock(mutex);
            released = true;
        }
        released_changed.notify_one();
        recorder.close();
    }
    reader.join();

    ASSERT_EQ(lines.size(), 1U);
    const std::string prefix = "流量录制丢弃了 ";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0U) << lines[0];
    // std::stoul stops at the first character that is not a digit, which takes the count out of
    // the message; the whole line is then rebuilt from it and compared.
    const auto dropped = std::stoul(lines[0].substr(prefix.size()));
    EXPECT_GT(dropped, 0U);
    EXPECT_EQ(lines[0], prefix + std::to_string(dropped) + " 条记录: 写入跟不上桥接");

    // The bytes from the pipe go into a regular file because the reader takes a path.
    const fs::path copy = directory / "taken.pcapng";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(taken.data()),
               static_cast<std::streamsize>(taken.size()));
    const auto recording = read_pcapng(copy);
    // No frame may vanish uncounted: with 5,000 packets in the file, 15,000 must be reported as
    // dropped. That the file parses also shows that whole records are dropped, not parts of them.
    EXPECT_EQ(recording.packets.size() + dropped, static_cast<std::size_t>(kFrames));
}

}  // namespace
}  // namespace talo
