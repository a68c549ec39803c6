/*
 * Drives a RecordingAdapter wrapped around an in-memory module's adapter, then reads the pcapng
 * file back to see which frames were recorded and in what order. Calls pass from the adapter to
 * the inner one, while the TrafficRecorder writes the file. Recorder and adapter sit in an inner
 * scope, so both are destroyed before read_frames opens the file. The second test slips
 * FailsThirdSend between adapter and module to break a datagram off partway.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "bridge/recording_adapter.hpp"
#include "support/memory_module.hpp"
#include "support/pcapng_reader.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;
using testing::MemoryModule;

struct Recorded {
    bool sent;
    std::uint32_t id;
    Bytes data;
    // Lets a test compare a whole recording with one expected vector, so order, direction, id and
    // payload are checked together.
    bool operator==(const Recorded&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a frame when a
// comparison fails.
void PrintTo(const Recorded& r, std::ostream* out) {
    *out << (r.sent ? "sent " : "received ") << std::hex << r.id << " (" << r.data.size()
         << " bytes)";
}

std::vector<Recorded> read_frames(const fs::path& file) {
    std::vector<Recorded> frames;
    for (const auto& packet : testing::read_pcapng(file).packets) {
        const auto frame = testing::decode_socketcan(packet.data);
        // A flags value of 2 counts as sent; a packet with any other value shows up as received.
        frames.push_back({packet.flags == 2U, frame.id, frame.data});
    }
    return frames;
}

TEST(RecordingAdapter, RecordsTheDebugChannelBothWaysAndForwardsEverything) {
    // The destructor removes the file even when an exception or a failed ASSERT leaves the test
    // early. It uses the error_code overload of remove, because a filesystem error thrown from a
    // destructor would end the program. The clock count in the name keeps runs from sharing a
    // file.
    const struct RemovedAtEnd {
        fs::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } recording{fs::temp_directory_path() /
                ("talo-recording-adapter-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 ".pcapng")};
    const fs::path& file = recording.path;
    MemoryModule module;
    auto inner = module.make_adapter();
    const UdpBridgeConfig config;
    {
        TrafficRecorder recorder(file, config);
        RecordingAdapter adapter(*inner, recorder, config);
        adapter.open({});
        EXPECT_TRUE(module.is_open());
        // Only the presence of a wait handle is compared: the wrapper must offer one exactly when
        // the inner adapter does.
        EXPECT_EQ(adapter.receive_wait_handle().has_value(),
                  inner->receive_wait_handle().has_value());

        // The handshake runs through the wrapper, so its request on 0x791 and the answer on 0x790
        // become the first two recorded frames.
        detail::perform_debug_handshake(adapter, config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
        adapter.send_fd(CanFdFrame(0x791, {0x10, 0x11}));
        adapter.send_fd(CanFdFrame(0x123, {0x20}));  // sent, but no part of the debug channel
        // Armed for the next send, so the 0x30 frame below throws. It is missing from the expected
        // recording: a frame that did not go out must leave no trace there.
        module.fail_next(MemoryModule::Operation::send,
                         std::make_exception_ptr(TransportError("发送失败")));
        EXPECT_THROW(adapter.send_fd(CanFdFrame(0x791, {0x30})), TransportError);

        // Both frames must reach the caller in order, but only the one on 0x790 belongs in the
        // file.
        module.push_rx(CanFdFrame(0x7FF, {0x40}));
        module.push_rx(CanFdFrame(0x790, {0x50, 0x51, 0x52}));
        EXPECT_EQ(adapter.recv(100)->arbitration_id(), 0x7FFU);
        EXPECT_TRUE(std::ranges::equal(adapter.recv(100)->data(), Bytes{0x50, 0x51, 0x52}));
        EXPECT_EQ(adapter.recv(0), std::nullopt);
        module.push_rx({std::nullopt});  // a frame the inner adapter drops
        // A dropped frame has to stay distinct from the empty queue two lines earlier, which gives
        // nullopt; it adds nothing to the recording either.
        EXPECT_EQ(adapter.recv(0), Received::dropped_record());

        // Compared with the count taken just before, so flushes made earlier in the test do not
        // matter.
        const int flushes = module.flush_count();
        adapter.flush_rx();
        EXPECT_EQ(module.flush_count(), flushes + 1);
        adapter.close();
        EXPECT_EQ(module.close_count(), 1);
    }
    // The frame on 0x123 did reach the module, so its absence from the file is the recorder's
    // choice and not a lost send.
    EXPECT_EQ(module.sent_data(0x123).size(), 1U);

    // Sent and received frames share one sequence, in the order in which they passed the adapter.
    EXPECT_EQ(read_frames(file), (std::vector<Recorded>{
                                     {true, 0x791, {0xAB, 0x01, 0x01, 0xFB}},
                                     {false, 0x790, {0xAB, 0x81, 0x01, 0xFB}},
                                     {true, 0x791, {0x10, 0x11}},
                                     {false, 0x790, {0x50, 0x51, 0x52}},
                                 }));
}

// Hands every call to the module's adapter, but its third send fails.
class FailsThirdSend final : public CanFdAdapterLike {
public:
    explicit FailsThirdSend(CanFdAdapterLike& inner) : inner_(inner) {}
    void open(const BusConfig& config) override { inner_.open(config); }
    void close() override { inner_.close(); }
    void send_fd(const CanFdFrame& frame) override {
        // Counts before it compares, so the third frame never reaches the inner adapter, while a
        // fourth would pass again.
        if (++sends_ == 3) {
            throw TransportError("发送失败");
        }
        inner_.send_fd(frame);
    }
    Received recv(int timeout_ms) override { return inner_.recv(timeout_ms); }
    void flush_rx() override { inner_.flush_rx(); }

private:
    // Not owned: the inner adapter must outlive this wrapper.
    CanFdAdapterLike& inner_;
    int sends_ = 0;
};

// A datagram whose frames the interface takes only in part: the frames that went out are
// counted and recorded, none twice, and the failure goes on to the run.
TEST(RecordingAdapter, ASendThatFailsHalfWayCountsAndRecordsWhatWentOut) {
    const fs::path file =
        fs::temp_directory_path() /
        ("talo-recording-partial-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".pcapng");
    MemoryModule module;
    auto inner = module.make_adapter();
    FailsThirdSend failing(*inner);
    UdpBridgeConfig config;
    config.bus.nominal_bitrate = 1'000'000;
    config.bus.data_bitrate = 5'000'000;
    // 200 bytes make three full 64-byte payloads with 8 bytes over. The third send fails, so two
    // frames are out and data is still left.
    Bytes datagram(64 * 3 + 8);
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        // The values 0 to 199 do not repeat, so a payload cut from the wrong offset cannot pass
        // for the right one.
        datagram[i] = static_cast<std::uint8_t>(i);
    }
    detail::BridgeStats stats;
    {
        TrafficRecorder recorder(file, config);
        RecordingAdapter adapter(failing, recorder, config);
        adapter.open(config.bus);
        // A plain try block instead of EXPECT_THROW, because the caught error's frame count and
        // text are checked too.
        try {
            detail::send_bytes_to_can(adapter, config, stats, datagram);
            ADD_FAILURE() << "the send went through";
        } catch (const PartialSendError& error) {
            // The count covers the frames accepted before the failure, and the text is still that
            // of the TransportError thrown inside.
            EXPECT_EQ(error.sent(), 2U);
            EXPECT_STREQ(error.what(), "发送失败");
        }
        adapter.close();
    }
    // The statistics must be updated although the call threw: two frames of 64 bytes give 128.
    EXPECT_EQ(stats.can_tx_frames, 2U);
    EXPECT_EQ(stats.can_tx_bytes, 128U);
    EXPECT_GT(stats.can_bus_seconds, 0.0);
    const auto sent = module.sent_data();
    // An ASSERT, since sent[1] is read right after it.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_TRUE(std::ranges::equal(sent[1].data(), std::span(datagram).subspan(64, 64)));
    const auto recorded = read_frames(file);
    std::error_code ignored;
    // Removed before the next ASSERT, which would otherwise return from the test with the file
    // still on disk.
    fs::remove(file, ignored);
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(recorded[0].data, Bytes(datagram.begin(), datagram.begin() + 64));
    EXPECT_EQ(recorded[1].data, Bytes(datagram.begin() + 64, datagram.begin() + 128));
}

}  // namespace
}  // namespace talo
