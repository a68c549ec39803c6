// The PCAN adapter against the virtual PCAN-Basic, loaded through the real loader.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/adapter_test_support.hpp"
#include "adapters/pcan_adapter.hpp"
#include "adapters/pcan_sim.hpp"
#include "adapters/pcan_timing.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::failure;
using testing::kUsbBus1;
using testing::kUsbBus2;
using testing::PcanAdapterTest;
using testing::PcanSim;
using testing::ScopedEnvironment;

// Bits of the message type, combined by OR: kFd | kBrs is 0x0C, while 0x00 is a classic message.
constexpr unsigned char kFd = 0x04;
constexpr unsigned char kBrs = 0x08;
constexpr unsigned char kExtended = 0x02;
// The adapter's own wording, which the tests compare in full behind an exception name such as
// "TransportError: ". Rewording it in the adapter means changing it here too.
constexpr const char* kNotOpen = "PCAN 适配器尚未打开";
constexpr const char* kMissing = "PCAN 适配器需要安装 PCAN-Basic";

// Starts at 1, so payload bytes differ from the zeros used as fill: counting(3) is 1, 2, 3. The
// cast would bring a 0 back at the 256th byte; the longest payload used here has 64.
Bytes counting(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

// ---- bit timing -------------------------------------------------------------------------------

struct TimingCase {
    std::int64_t data_bitrate;
    // Listed as brp, tseg1, tseg2, sjw. A bit has 1 + tseg1 + tseg2 quanta, so {1, 59, 20, 20} is
    // 80 quanta, and 80 MHz / (1 × 80) gives 1 Mbit/s.
    pcan::PhaseTiming nominal;
    pcan::PhaseTiming data;
    // Compared as a whole string, so key order, the commas and the absence of spaces count as well
    // as the numbers.
    const char* text;
};

// At 80 MHz, nominal 1 Mbit/s at 75 %, data at 70 %, worked out by hand. One prescaler for
// both phases wherever the data phase allows brp 1; at 1 Mbit/s it needs brp 2 (brp 1 would
// want tseg1 55 > 32), and the nominal phase follows.
//   nominal brp 1: 80 quanta, tseg1 = round(0.75 × 80) − 1 = 59, tseg2 = 20
//   nominal brp 2: 40 quanta, tseg1 = 29, tseg2 = 10
//   5M brp 1: 16 quanta, round(11.2) − 1 = 10, tseg2 5 (68.75 %)
//   4M brp 1: 20 quanta, round(14) − 1 = 13, tseg2 6
//   2M brp 1: 40 quanta, round(28) − 1 = 27, tseg2 12
//   1M brp 2: 40 quanta, 27, 12
const TimingCase kWindowChoices[] = {
    {5'000'000,
     {1, 59, 20, 20},
     {1, 10, 5, 5},
     "f_clock=80000000,nom_brp=1,nom_tseg1=59,nom_tseg2=20,nom_sjw=20,"
     "data_brp=1,data_tseg1=10,data_tseg2=5,data_sjw=5"},
    {4'000'000,
     {1, 59, 20, 20},
     {1, 13, 6, 6},
     "f_clock=80000000,nom_brp=1,nom_tseg1=59,nom_tseg2=20,nom_sjw=20,"
     "data_brp=1,data_tseg1=13,data_tseg2=6,data_sjw=6"},
    {2'000'000,
     {1, 59, 20, 20},
     {1, 27, 12, 12},
     "f_clock=80000000,nom_brp=1,nom_tseg1=59,nom_tseg2=20,nom_sjw=20,"
     "data_brp=1,data_tseg1=27,data_tseg2=12,data_sjw=12"},
    {1'000'000,
     {2, 29, 10, 10},
     {2, 27, 12, 12},
     "f_clock=80000000,nom_brp=2,nom_tseg1=29,nom_tseg2=10,nom_sjw=10,"
     "data_brp=2,data_tseg1=27,data_tseg2=12,data_sjw=12"},
};

// The arguments are upper limits; the lower limit is 1 throughout, and brp shares one range of 1
// to 1024 in both phases. EXPECT rather than ASSERT lets one run report every value that is out of
// range.
void expect_within(const pcan::PhaseTiming& t, int tseg1, int tseg2, int sjw) {
    EXPECT_TRUE(t.brp >= 1 && t.brp <= 1024) << t.brp;
    EXPECT_TRUE(t.tseg1 >= 1 && t.tseg1 <= tseg1) << t.tseg1;
    EXPECT_TRUE(t.tseg2 >= 1 && t.tseg2 <= tseg2) << t.tseg2;
    EXPECT_TRUE(t.sjw >= 1 && t.sjw <= sjw) << t.sjw;
}

TEST_F(PcanAdapterTest, WindowBitRatesGetTheHandComputedTimingsInTheLibrarysRanges) {
    for (const auto& c : kWindowChoices) {
        SCOPED_TRACE(c.data_bitrate);
        const auto timing =
            pcan::derive_fd_timing(80'000'000, 1'000'000, 75.0, c.data_bitrate, 70.0);
        EXPECT_EQ(timing.nominal, c.nominal);
        EXPECT_EQ(timing.data, c.data);
        // The data phase has much narrower limits than the nominal one. At 1 Mbit/s with brp 1,
        // tseg1 would be 55: fine for the nominal limit of 256, too large for the data limit of
        // 32.
        expect_within(timing.nominal, 256, 128, 128);
        expect_within(timing.data, 32, 16, 16);

        // The second half checks the same choice end to end: opening with this rate must hand the
        // library the text that matches the derived timing.
        auto config = PcanSim::config();
        config.data_bitrate = c.data_bitrate;
        adapter_->open(config);
        EXPECT_EQ(sim_.last_bitrate(), c.text);
        adapter_->close();
    }
}

TEST_F(PcanAdapterTest, NoFittingTimingFailsTheOpenBeforeTheLibraryIsAsked) {
    struct Case {
        std::int64_t f_clock;
        std::int64_t nominal;
        std::int64_t data;
        double data_sample_point;
        const char* cause;
    };
    // The rows fail for different reasons. 16 MHz is not an accepted clock. 80 MHz / 3 Mbit/s is
    // 26.67 and 24 MHz / 5 Mbit/s is 4.8, so no prescaler gives whole quanta. At 100 % tseg1 takes
    // the whole bit and leaves tseg2 at 0, below its minimum of 1. At 100 bit/s a bit lasts 800000
    // clocks: even brp 1024 leaves about 781 quanta, while 1 + 256 + 128 = 385 is the most that
    // fits.
    const Case cases[] = {
        {16'000'000, 1'000'000, 5'000'000, 70.0,
         "PCAN 不支持时钟 16000000 Hz，可用 20、24、30、40、60、80 MHz"},
        {80'000'000, 1'000'000, 3'000'000, 70.0,
         "时钟 80000000 Hz 下没有适合数据段 3000000 bit/s、采样点 70% 的位定时"},
        {80'000'000, 1'000'000, 5'000'000, 100.0,
         "时钟 80000000 Hz 下没有适合数据段 5000000 bit/s、采样点 100% 的位定时"},
        {80'000'000, 100, 5'000'000, 70.0,
         "时钟 80000000 Hz 下没有适合仲裁段 100 bit/s、采样点 75% 的位定时"},
        {24'000'000, 1'000'000, 5'000'000, 68.75,
         "时钟 24000000 Hz 下没有适合数据段 5000000 bit/s、采样点 68.75% 的位定时"},
    };
    for (const auto& c : cases) {
        auto config = PcanSim::config();
        config.f_clock = c.f_clock;
        config.nominal_bitrate = c.nominal;
        config.data_bitrate = c.data;
        // The sample point also appears in the message, written without trailing zeros: 70.0 reads
        // as 70% and 68.75 as 68.75%.
        config.data_sample_point = c.data_sample_point;
        EXPECT_EQ(failure([&] { adapter_->open(config); }),
                  std::string("AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: ") + c.cause);
    }
    // Checked once after the loop, so a single initialisation attempt in any of the cases would
    // show.
    EXPECT_EQ(sim_.call_count("CAN_InitializeFD"), 0U);
}

// ---- open and close ---------------------------------------------------------------------------

TEST_F(PcanAdapterTest, OpenAsksForOwnMessagesWhenToldAndCloseReleasesTheChannel) {
    auto config = PcanSim::config("PCAN_USBBUS2");
    config.receive_own_messages = true;
    adapter_->open(config);
    EXPECT_EQ(sim_.open_channels(), 1U);
    EXPECT_EQ(sim_.echo_frames(kUsbBus2), 1);

    // Own frames come back, as sent.
    adapter_->send_fd(CanFdFrame(0x123, {1, 2, 3}));
    const auto own = adapter_->recv(500);
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->arbitration_id(), 0x123U);
    EXPECT_TRUE(std::ranges::equal(own->data(), Bytes{1, 2, 3}));

    adapter_->close();
    EXPECT_EQ(sim_.open_channels(), 0U);
    EXPECT_EQ(failure([&] { adapter_->recv(0); }), std::string("TransportError: ") + kNotOpen);
    // Closing a closed adapter must be a no-op; an exception escaping here would fail the test.
    adapter_->close();

    // Opened again without own messages; an open while holding a bus releases that bus first.
    adapter_->open(PcanSim::config("PCAN_USBBUS2"));
    // Back to 0 on the same channel that had 1 before, so the earlier request for own messages
    // does not carry over into a later open.
    EXPECT_EQ(sim_.echo_frames(kUsbBus2), 0);
    adapter_->open(PcanSim::config("PCAN_USBBUS1"));
    // One, not two: the previous channel was given up. The frame sent next shows that traffic
    // really goes to the new one.
    EXPECT_EQ(sim_.open_channels(), 1U);
    adapter_->send_fd(CanFdFrame(0x1, {}));
    EXPECT_EQ(sim_.transmitted().back().channel, kUsbBus1);
}

TEST_F(PcanAdapterTest, FailedOpenNamesTheCauseAndHoldsNothing) {
    struct Case {
        const char* channel;
        bool own_messages;
        // Runs after the simulator's reset and before the open, to script which library call is
        // refused.
        std::function<void(const PcanSim&)> setup;
        const char* cause;
    };
    // Channel names are matched exactly: a number past 16, lower case and a leading space are each
    // refused, with no trimming or case folding.
    const char* unknown = "未知的 PCAN 通道，可用 PCAN_USBBUS1 到 PCAN_USBBUS16";
    const auto nothing = [](const PcanSim&) {};
    const Case cases[] = {
        {"PCAN_USBBUS17", false, nothing, unknown},
        {"pcan_usbbus1", false, nothing, unknown},
        {" PCAN_USBBUS1", false, nothing, unknown},
        {"PCAN_USBBUS1", false, [](const PcanSim& sim) { sim.fail("CAN_InitializeFD", 0x400); },
         "The hardware is already in use by a net (0x400)"},
        {"PCAN_USBBUS1", true,
         [](const PcanSim& sim) { sim.fail("CAN_SetValue", 0x8000, 0, 0x2C); },
         "A parameter value is invalid (0x8000)"},
        // The receive event refused, whichever way this system connects it.
        {"PCAN_USBBUS1", false,
         [](const PcanSim& sim) {
             // Both the get and the set of this parameter are refused, so the case holds whichever
             // call is used. The last argument limits the failure to one parameter, leaving other
             // uses of the two functions working.
             sim.fail("CAN_GetValue", 0x4000, 0, 0x03);
             sim.fail("CAN_SetValue", 0x4000, 0, 0x03);
         },
         "A parameter is not allowed here (0x4000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // Clears the failures scripted by the previous case, which would otherwise still be in
        // force and could hide the cause expected here.
        sim_.reset();
        c.setup(sim_);
        auto config = PcanSim::config(c.channel);
        config.receive_own_messages = c.own_messages;
        EXPECT_EQ(
            failure([&] { adapter_->open(config); }),
            std::string("AdapterOpenError: 打开 PCAN 通道失败 ") + c.channel + ": " + c.cause);
        // A refused parameter counts as a failed open just as a refused CAN_InitializeFD does, so
        // no channel may stay held and the adapter must behave as closed.
        EXPECT_EQ(sim_.open_channels(), 0U);
        EXPECT_EQ(failure([&] { adapter_->recv(0); }), std::string("TransportError: ") + kNotOpen);
    }

    // Also restarts the call counts, so the zero checked below speaks for this open alone. The
    // adapter turns down a configuration without FD itself, and that message names no channel.
    sim_.reset();
    auto no_fd = PcanSim::config();
    no_fd.fd_enabled = false;
    EXPECT_EQ(failure([&] { adapter_->open(no_fd); }),
              "AdapterOpenError: PCAN 适配器需要启用 CANFD");
    EXPECT_EQ(sim_.call_count("CAN_InitializeFD"), 0U);
}

TEST_F(PcanAdapterTest, ClosedAdapterRefusesEveryBusOperation) {
    // Nothing has been opened in this test, so this also shows that closing first is harmless. The
    // four operations that follow share one refusal text.
    adapter_->close();
    const std::string not_open = std::string("TransportError: ") + kNotOpen;
    EXPECT_EQ(failure([&] { adapter_->set_filters({}); }), not_open);
    EXPECT_EQ(failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); }), not_open);
    EXPECT_EQ(failure([&] { adapter_->recv(0); }), not_open);
    EXPECT_EQ(failure([&] { adapter_->flush_rx(); }), not_open);
    EXPECT_EQ(sim_.call_count(""), 0U);
}

TEST_F(PcanAdapterTest, FailingShutdownReachesTheCallerAsTheLibrarysAndClosesAnyway) {
    adapter_->open(PcanSim::config());
    // The adapter must forget the channel even though the library refused to release it. The error
    // surfaces once; the next close reports "nothing", meaning no exception, and the call count of
    // 1 shows the release is not tried again.
    sim_.fail("CAN_Uninitialize", 0x8000000);
    EXPECT_EQ(failure([&] { adapter_->close(); }),
              "PcanLibraryError: The operation is not allowed (0x8000000)");
    EXPECT_EQ(failure([&] { adapter_->recv(0); }), std::string("TransportError: ") + kNotOpen);
    EXPECT_EQ(failure([&] { adapter_->close(); }), "nothing");
    EXPECT_EQ(sim_.call_count("CAN_Uninitialize"), 1U);
}

TEST(PcanWithoutLibrary, ReportsTheMissingLibraryButStillAnswersCapabilities) {
    // Declared before the adapter so that the variable is set when the adapter is constructed and
    // is restored only after the adapter is destroyed.
    const ScopedEnvironment missing("TALO_CANFD_PCAN_LIB", "/nonexistent/pcan/libpcanbasic.so");
    PcanAdapter adapter;
    const std::string message = std::string("AdapterOpenError: ") + kMissing;
    auto no_fd = PcanSim::config();
    no_fd.fd_enabled = false;
    EXPECT_EQ(failure([&] { adapter.open(PcanSim::config()); }), message);
    // The missing library is reported ahead of the disabled FD setting, which has its own message
    // when the library is present.
    EXPECT_EQ(failure([&] { adapter.open(no_fd); }), message);
    EXPECT_EQ(failure([&] { adapter.enumerate_channels(); }), message);
    // Sending gives the missing-library error here, not the "not open" TransportError that a
    // closed adapter gives when the library is there.
    EXPECT_EQ(failure([&] { adapter.send_fd(CanFdFrame(0x791, {1})); }), message);

    // These values must come from the adapter alone, as there is no library to ask. max_dlc is a
    // length in bytes, not a length code, which stops at 15.
    const AdapterCapabilities expected{
        .supports_can_fd = true,
        .max_dlc = 64,
        .can_set_bitrate = true,
        .can_set_data_bitrate = true,
        .supports_hw_timestamp = true,
        .supports_listen_only = false,
        .driver_name = "PCAN-Basic pcan",
        .vendor = "PEAK-System",
    };
    EXPECT_EQ(adapter.get_capabilities(), expected);
}

// ---- send -------------------------------------------------------------------------------------

TEST_F(PcanAdapterTest, SendWritesAnFdMessageWithTheNextLargerCodeZeroFilled) {
    adapter_->open(PcanSim::config());
    // Marked as neither FD nor switching bit rate, yet it must go out with the FD flag: the
    // adapter sends FD messages, and only the bit rate switch follows the frame.
    adapter_->send_fd(CanFdFrame(0x7FF, {1, 2, 3}, /*is_fd=*/false, /*bitrate_switch=*/false));
    adapter_->send_fd(CanFdFrame(0x791, counting(13)));
    const auto sent = sim_.transmitted();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].id, 0x7FFU);
    EXPECT_EQ(sent[0].msgtype, kFd);
    EXPECT_EQ(sent[0].dlc, 3U);
    EXPECT_EQ(sent[1].msgtype, kFd | kBrs);
    // There is no CAN FD length of 13. Code 9 means 12 bytes and code 10 means 16, so 13 bytes
    // take code 10 and the last three are filled with zeros.
    EXPECT_EQ(sent[1].dlc, 10U);
    EXPECT_EQ(Bytes(sent[1].data, sent[1].data + 16),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 0, 0}));
}

TEST_F(PcanAdapterTest, FullTransmitQueueIsRetriedUntilTheTimeout) {
    adapter_->open(PcanSim::config());
    // Refuses three writes, then lets the fourth through; hence four calls but one transmitted
    // frame.
    sim_.fail("CAN_WriteFD", 0x80, 3);
    adapter_->send_fd(CanFdFrame(0x791, {1}));
    EXPECT_EQ(sim_.call_count("CAN_WriteFD"), 4U);
    EXPECT_EQ(sim_.transmitted().size(), 1U);

    auto hasty = PcanSim::config();
    hasty.tx_timeout_ms = 50;
    adapter_->open(hasty);
    // Without a count the failure persists, so this send can end only through its timeout.
    sim_.fail("CAN_WriteFD", 0x1);
    const auto start = Clock::now();
    EXPECT_EQ(failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); }),
              "TransportError: PCAN 发送失败 id=0x791: "
              "The transmit buffer of the CAN controller is full (0x1)");
    EXPECT_GE(Clock::now() - start, milliseconds(50));
    // The count still includes the four writes of the first send, so more than 6 means at least
    // three attempts within the 50 ms.
    EXPECT_GT(sim_.call_count("CAN_WriteFD"), 6U);

    // Any other refusal ends the send at once; without a text from the library the code stands.
    sim_.reset();
    adapter_->open(PcanSim::config());
    sim_.fail("CAN_WriteFD", 0x20000);
    // With the error text refused too, the message falls back to the bare status code. The
    // identifier is printed without padding, as 0x7A.
    sim_.fail("CAN_GetErrorText", 0x8000);
    EXPECT_EQ(failure([&] { adapter_->send_fd(CanFdFrame(0x7A, {1})); }),
              "TransportError: PCAN 发送失败 id=0x7A: PCAN-Basic 状态 0x20000");
    // A single write: unlike 0x80 and 0x1, this status is not retried.
    EXPECT_EQ(sim_.call_count("CAN_WriteFD"), 1U);
}

// ---- receive ----------------------------------------------------------------------------------

TEST_F(PcanAdapterTest, ReceivedMessagesBecomeFramesWithTheirLengthFlagsAndTime) {
    adapter_->open(PcanSim::config());
    struct Case {
        unsigned char msgtype;
        unsigned char dlc;
        CanFdFrame frame;
    };
    // The code, not a byte count, sets the length: 9 is 12 bytes, 13 is 32 and 15 is 64. For a
    // classic message, code 12 gives 8 bytes rather than 24. The extra 0x20 bit must not change
    // the resulting frame.
    const Case cases[] = {
        {kFd | kBrs, 2, CanFdFrame(0x790, counting(2), true, true, 1.5)},
        {kFd, 9, CanFdFrame(0x790, counting(12), true, false, 1.5)},
        {kFd | kBrs, 13, CanFdFrame(0x790, counting(32), true, true, 1.5)},
        {kFd | kBrs, 15, CanFdFrame(0x790, counting(64), true, true, 1.5)},
        // A classic message carries at most 8 bytes whatever its code says.
        {0x00, 12, CanFdFrame(0x790, counting(8), false, false, 1.5)},
        // Own frames come back as they were sent.
        {kFd | kBrs | 0x20, 4, CanFdFrame(0x790, counting(4), true, true, 1.5)},
    };
    for (const auto& c : cases) {
        // The time is given in microseconds, and 1'500'000 must come back as 1.5 seconds in the
        // frame. Each message is read before the next arrives, so a mismatch belongs to its own
        // case.
        ASSERT_TRUE(sim_.arrive(0x790, c.msgtype, c.dlc, 1'500'000));
        EXPECT_EQ(adapter_->recv(0), c.frame) << int(c.msgtype) << " " << int(c.dlc);
    }
}

TEST_F(PcanAdapterTest, ReceiveWaitsOnTheLibrarysEventNotBySpinning) {
    adapter_->open(PcanSim::config());
    // Zero and negative timeouts both mean one look at the queue: two receives, two reads in
    // total.
    for (const int timeout : {0, -5}) {
        const auto start = Clock::now();
        EXPECT_EQ(adapter_->recv(timeout), std::nullopt);
        EXPECT_LT(Clock::now() - start, milliseconds(100));
    }
    EXPECT_EQ(sim_.call_count("CAN_ReadFD"), 2U);

    auto start = Clock::now();
    EXPECT_EQ(adapter_->recv(200), std::nullopt);
    EXPECT_GE(Clock::now() - start, milliseconds(200));
    // At most three further reads over 200 ms. A loop polling every few milliseconds would exceed
    // this at once; reading, waiting on the event and reading again stays within it.
    EXPECT_LE(sim_.call_count("CAN_ReadFD"), 2U + 3U);

    // A message that arrives while the receive waits wakes it.
    std::thread bus([&] {
        std::this_thread::sleep_for(milliseconds(100));
        sim_.arrive(0x790, kFd, 1);
    });
    // The clock starts after the thread does, so part of its 100 ms may already have passed; the
    // lower bound of 90 ms allows for that. The upper bound lies far below the 5000 ms timeout, so
    // passing it means the arrival ended the wait.
    start = Clock::now();
    const auto frame = adapter_->recv(5000);
    const auto waited = Clock::now() - start;
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable would terminate the whole process.
    bus.join();
    ASSERT_TRUE(frame.has_value());
    EXPECT_GE(waited, milliseconds(90));
    EXPECT_LT(waited, milliseconds(2000));
}

TEST_F(PcanAdapterTest, HandshakeAnswerAndTelemetryArriveThroughTheEvent) {
    sim_.set_telemetry_hz(200);
    adapter_->open(PcanSim::config());
    adapter_->send_fd(CanFdFrame(0x791, {0xAB, 0x01, 0x01, 0xFB}));
    const auto answer = adapter_->recv(500);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(std::ranges::equal(answer->data(), Bytes{0xAB, 0x81, 0x01, 0xFB}));
    EXPECT_EQ(sim_.module_on_canfd(kUsbBus1), 1);

    // Clears what has piled up since the handshake. At 200 Hz a new telemetry frame is due about
    // every 5 ms, so the next receive has ample time.
    adapter_->flush_rx();
    const auto telemetry = adapter_->recv(1000);
    ASSERT_TRUE(telemetry.has_value());
    EXPECT_EQ(telemetry->arbitration_id(), 0x790U);
    // Only the three leading bytes are compared; the rest of the payload is left open.
    EXPECT_EQ(Bytes(telemetry->data().begin(), telemetry->data().begin() + 3),
              (Bytes{0xAB, 0xFF, 0xFE}));
    EXPECT_TRUE(telemetry->is_fd() && telemetry->bitrate_switch());
}

TEST_F(PcanAdapterTest, ExtendedIdentifierEndsTheReceiveButNotTheFlush) {
    adapter_->open(PcanSim::config());
    sim_.arrive(0x100, kFd, 1);
    sim_.arrive(0x18FF0000, kFd | kExtended, 1);
    sim_.arrive(0x101, kFd, 1);
    EXPECT_EQ(adapter_->recv(1000)->arbitration_id(), 0x100U);
    const auto start = Clock::now();
    // Read and dropped, which an empty queue is not: the frame behind it is there.
    EXPECT_EQ(adapter_->recv(1000), Received::dropped_record());
    // The dropped record must end the receive early instead of using up the 1000 ms in a wait for
    // the next usable frame.
    EXPECT_LT(Clock::now() - start, milliseconds(500));
    EXPECT_EQ(adapter_->recv(0)->arbitration_id(), 0x101U);
    EXPECT_EQ(adapter_->recv(0), std::nullopt);

    // A stale answer behind an extended frame is flushed too.
    sim_.arrive(0x100, kFd, 1);
    sim_.arrive(0x18FF0000, kFd | kExtended, 1);
    sim_.arrive(0x790, kFd, 4);
    adapter_->flush_rx();
    // An empty queue proves the flush went on past the extended frame to the 0x790 message behind
    // it; stopping there would leave one waiting.
    EXPECT_EQ(sim_.waiting(kUsbBus1), 0U);
}

TEST_F(PcanAdapterTest, FlushReadsAtMost1024Frames) {
    adapter_->open(PcanSim::config());
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(sim_.arrive(0x790, kFd, 8));
    }
    adapter_->flush_rx();
    // 976 frames stay behind, with exactly one read per frame flushed. The cap keeps a flush
    // finite even when frames arrive as fast as they are read.
    EXPECT_EQ(sim_.waiting(kUsbBus1), 2000U - 1024U);
    EXPECT_EQ(sim_.call_count("CAN_ReadFD"), 1024U);
}

TEST_F(PcanAdapterTest, LibraryFailureWhileReceivingCarriesItsText) {
    adapter_->open(PcanSim::config());
    sim_.fail("CAN_ReadFD", 0x10);
    EXPECT_EQ(failure([&] { adapter_->recv(10); }),
              "TransportError: PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)");
    // The flush passes a library failure on with the same text as a receive, rather than treating
    // it as an empty queue.
    EXPECT_EQ(failure([&] { adapter_->flush_rx(); }),
              "TransportError: PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)");
}

// ---- filters ----------------------------------------------------------------------------------

TEST_F(PcanAdapterTest, FiltersBecomeIdentifierRangesThatReplaceTheLastSet) {
    adapter_->open(PcanSim::config());
    struct Case {
        std::vector<CanFilter> filters;
        // In the order the identifiers are probed, not the order of the filters: filters for 0x123
        // and 0x791 give {0x791, 0x123}.
        std::vector<unsigned> passed;  // of 0x790, 0x791, 0x79F, 0x123
    };
    // A filter without a mask matches one identifier. Filters for 0x123 and 0x791 must stay two
    // ranges, since one span over both would let 0x790 through. Mask 0x7F0 ignores the low four
    // bits, so 0x795 covers 0x790 to 0x79F. A set with just an extended filter passes no standard
    // identifier, while an empty set passes everything.
    const Case cases[] = {
        {{CanFilter{.can_id = 0x790}}, {0x790}},
        {{CanFilter{.can_id = 0x123}, CanFilter{.can_id = 0x791}}, {0x791, 0x123}},
        {{CanFilter{.can_id = 0x795, .can_mask = 0x7F0}}, {0x790, 0x791, 0x79F}},
        {{CanFilter{.can_id = 0x790, .extended = true}}, {}},
        {{}, {0x790, 0x791, 0x79F, 0x123}},
    };
    for (const auto& c : cases) {
        // The adapter stays open between cases, so a range left over from an earlier set would
        // show up as an extra identifier.
        adapter_->set_filters(c.filters);
        std::vector<unsigned> passed;
        for (const unsigned id : {0x790U, 0x791U, 0x79FU, 0x123U}) {
            sim_.arrive(id, kFd, 1);
            if (const auto frame = adapter_->recv(0)) {
                passed.push_back(frame->arbitration_id());
            }
        }
        EXPECT_EQ(passed, c.passed) << c.filters.size();
    }

    sim_.fail("CAN_FilterMessages", 0x8000);
    EXPECT_EQ(failure([&] { adapter_->set_filters({CanFilter{.can_id = 0x790}}); }),
              "TransportError: 设置 PCAN 过滤器失败: A parameter value is invalid (0x8000)");
}

// ---- channels ---------------------------------------------------------------------------------

std::vector<ChannelInfo> fixed_sixteen() {
    // The fallback list, numbered 1 to 16, with a general description and no serial, since no
    // device record stands behind it.
    std::vector<ChannelInfo> channels;
    for (int i = 1; i <= 16; ++i) {
        channels.push_back({"pcan", "PCAN_USBBUS" + std::to_string(i), "PCAN USB 通道"});
    }
    return channels;
}

TEST_F(PcanAdapterTest, DetectedChannelsAreListedWithTheirRecords) {
    const std::vector<ChannelInfo> two = {
        {"pcan", "PCAN_USBBUS1",
         "channel=PCAN_USBBUS1, channel_handle=0x51, device_name=PCAN-USB Pro FD, device_type=5, "
         "controller_number=0, device_features=0x1, device_id=1, channel_condition=1",
         "1"},
        {"pcan", "PCAN_USBBUS2",
         "channel=PCAN_USBBUS2, channel_handle=0x52, device_name=PCAN-USB Pro FD, device_type=5, "
         "controller_number=1, device_features=0x1, device_id=1, channel_condition=1",
         "1"},
    };
    // The serial is the device ID as text, and the description spells out the whole record, so its
    // order and number formats are part of what is checked.
    EXPECT_EQ(adapter_->enumerate_channels(), two);

    // Channels without a name here (0x41, a PCI handle) are left out; device ID 0 is no serial.
    const talo_pcan_sim_attached mixed[] = {
        {0x509, 0, 0, 1, "PCAN-USB FD"},
        {0x41, 0, 7, 1, "PCAN-PCI Express FD"},
        {0x52, 1, 42, 2, nullptr},
    };
    sim_.set_attached(mixed, 3);
    const auto channels = adapter_->enumerate_channels();
    ASSERT_EQ(channels.size(), 2U);
    // Handle 0x509 maps to bus 9 and 0x52 to bus 2. The channels keep the order in which the
    // library reports them, not that of their numbers.
    EXPECT_EQ(channels[0].channel, "PCAN_USBBUS9");
    EXPECT_EQ(channels[0].serial, std::nullopt);
    EXPECT_EQ(channels[1].channel, "PCAN_USBBUS2");
    EXPECT_EQ(channels[1].serial, "42");
    EXPECT_NE(channels[1].description.find("channel_condition=2"), std::string::npos);
}

TEST_F(PcanAdapterTest, NothingDetectedGivesTheFixedSixteen) {
    const talo_pcan_sim_attached pci_only[] = {{0x41, 0, 0, 1, nullptr}};
    // Four ways to end up with nothing usable: no device, a device with no name here, a failing
    // count and failing records. Each must give the complete fixed list, not an error or an empty
    // one.
    const std::function<void()> setups[] = {
        [&] { sim_.set_attached(nullptr, 0); },
        [&] { sim_.set_attached(pci_only, 1); },
        [&] { sim_.fail("CAN_GetValue", 0x4000, 0, 0x2A); },
        // The count comes, the records do not: nothing of it is kept.
        [&] { sim_.fail("CAN_GetValue", 0x8000, 0, 0x2B); },
    };
    for (const auto& setup : setups) {
        // Reset comes before the setup, because it clears the scripted state; the other way round
        // it would undo the case.
        sim_.reset();
        setup();
        EXPECT_EQ(adapter_->enumerate_channels(), fixed_sixteen());
    }
}

}  // namespace
}  // namespace talo
