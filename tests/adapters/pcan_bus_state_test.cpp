// The PCAN adapter telling of its controller's state: what a status shows, and on the virtual
// PCAN-Basic the state check the bridge makes once a second and the state it leaves, a lost
// device and the open that follows it, a refused write on a bus-off channel, a bus nobody else
// is on, and the status messages and error frames a receive drops.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "adapters/pcan_adapter.hpp"
#include "adapters/pcan_sim.hpp"

namespace talo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::failure;
using testing::kUsbBus1;
using testing::PcanAdapterTest;
using testing::PcanSim;
using Kind = BusStateKind;

std::optional<std::string> failure_or_nothing(const std::function<void()>& action) {
    std::string text = failure(action);
    return text == "nothing" ? std::nullopt : std::optional<std::string>(std::move(text));
}

// Calls check_bus_state far more often than once a second until it has read the status once
// more than `reads`; what it threw, if anything. A read is due a second after the open and after
// each read.
std::optional<std::string> check_until_read(PcanAdapter& adapter, const PcanSim& sim,
                                            std::size_t reads) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::optional<std::string> failure;
    while (sim.call_count("CAN_GetStatus") == reads && Clock::now() < deadline) {
        if (auto thrown = failure_or_nothing([&] { adapter.check_bus_state(); })) {
            failure = std::move(thrown);
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return failure;
}

TEST(PcanBusState, StatusBitsGiveTheControllersState) {
    struct Case {
        unsigned status;
        Kind kind;
    };
    const Case cases[] = {
        {0x0, Kind::active},
        // The queues' bits say nothing about the bus.
        {0x20, Kind::active},
        {0xC3, Kind::active},
        {0x4, Kind::warning},
        {0x8, Kind::warning},
        {0x40000, Kind::passive},
        {0x4000C, Kind::passive},
        {0x10, Kind::bus_off},
        {0x4001C, Kind::bus_off},
        {0x30, Kind::bus_off},
        // A read that failed: nothing is known of the bus, whatever a lost device shows besides.
        {0x1400, Kind::unknown},
        {0x1C10, Kind::unknown},
        {0x4040000, Kind::unknown},
        {0x200, Kind::unknown},
        {0x8000, Kind::unknown},
        {0x10000, Kind::unknown},
        {0x2000020, Kind::unknown},
        // Any other failure still carries the bus bits it shows.
        {0x2040000, Kind::passive},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcan::bus_state_kind(c.status), c.kind) << std::hex << c.status;
    }
}

TEST_F(PcanAdapterTest, EachReadShowsItsStateAndABusOffSeenASecondApartThrows) {
    struct Read {
        unsigned status;
        Kind kind;
        std::optional<std::string> thrown;
        const char* what;
    };
    const std::string bus_off = "TransportError: PCAN 总线关闭 PCAN_USBBUS1";
    const Read reads[] = {
        {0x10, Kind::bus_off, std::nullopt, "bus-off seen"},
        {0x4000C, Kind::passive, std::nullopt,
         "light, heavy and passive only: the bus-off is forgotten"},
        {0x14, Kind::bus_off, std::nullopt, "bus-off seen anew"},
        {0x40010, Kind::bus_off, bus_off, "still bus-off a second or more after it was seen"},
        {0x1400, Kind::unknown,
         "TransportError: PCAN 设备离线 PCAN_USBBUS1: The hardware handle is invalid (0x1400)",
         "a lost device: the bus-off before it is no longer known"},
    };
    const auto opened = Clock::now();
    adapter_->open(PcanSim::config());
    EXPECT_EQ(adapter_->bus_state(), BusState{}) << "known before the first read";
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(reads[i].what);
        sim_.fail("CAN_GetStatus", reads[i].status, 1);
        const auto failure = check_until_read(*adapter_, sim_, i);
        // Kept through the throw, without counters, and never read anew.
        EXPECT_EQ(adapter_->bus_state(), BusState{.kind = reads[i].kind});
        ASSERT_EQ(sim_.call_count("CAN_GetStatus"), i + 1);
        EXPECT_EQ(failure, reads[i].thrown);
        // At most one read a second, the first a second after the open.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened).count();
        EXPECT_LE(i + 1, static_cast<std::size_t>(seconds));
    }
    adapter_->close();
    EXPECT_EQ(adapter_->bus_state(), BusState{}) << "known after the close";
    adapter_->open(PcanSim::config());
    EXPECT_EQ(adapter_->bus_state(), BusState{}) << "known at a new open before its first read";
}

TEST_F(PcanAdapterTest, LostDeviceThrowsAtOnceAndCloseThenOpenRecovers) {
    struct Case {
        unsigned status;
        const char* text;
    };
    const Case cases[] = {
        {0x1400, "The hardware handle is invalid (0x1400)"},
        // A lost device outranks a bus-off that has not lasted yet.
        {0x1C10, "The client handle is invalid; Bus error: the CAN controller is bus-off (0x1C10)"},
        {0x4000000, "The channel is not initialized (0x4000000)"},
        {0x200, "The driver is not loaded (0x200)"},
    };
    adapter_->open(PcanSim::config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim_.fail("CAN_GetStatus", c.status);
        // The library also refuses to shut the lost channel down, and goes on holding it.
        sim_.fail("CAN_Uninitialize", c.status, 1);
        const std::size_t reads = sim_.call_count("CAN_GetStatus");
        EXPECT_EQ(check_until_read(*adapter_, sim_, reads),
                  std::string("TransportError: PCAN 设备离线 PCAN_USBBUS1: ") + c.text);
        EXPECT_EQ(sim_.call_count("CAN_GetStatus"), reads + 1);

        EXPECT_EQ(failure([&] { adapter_->close(); }), std::string("PcanLibraryError: ") + c.text);
        EXPECT_EQ(sim_.open_channels(), 1U);
        // The box is back: the next open shuts the old channel down and starts it anew.
        sim_.clear_results();
        adapter_->open(PcanSim::config());
        EXPECT_EQ(sim_.open_channels(), 1U);
        adapter_->send_fd(CanFdFrame(0x791, {1}));
    }
    EXPECT_EQ(sim_.transmitted().size(), std::size(cases));
    adapter_->close();
    EXPECT_EQ(sim_.open_channels(), 0U);
}

TEST_F(PcanAdapterTest, RefusedWriteOnABusOffChannelNamesIt) {
    struct Case {
        unsigned write;
        std::optional<unsigned> status;  // what CAN_GetStatus answers; absent: not asked
        std::string message;
    };
    const std::string refused = "TransportError: PCAN 发送失败 id=0x791: ";
    const std::string bus_off = "；PCAN 总线关闭 PCAN_USBBUS1";
    const Case cases[] = {
        {0x10, std::nullopt, refused + "Bus error: the CAN controller is bus-off (0x10)" + bus_off},
        {0x20000, 0x14, refused + "The data, function or action is invalid (0x20000)" + bus_off},
        {0x80, 0x10, refused + "The transmit queue is full (0x80)" + bus_off},
        {0x20000, 0x40000, refused + "The data, function or action is invalid (0x20000)"},
    };
    auto hasty = PcanSim::config();
    hasty.tx_timeout_ms = 0;
    adapter_->open(hasty);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        sim_.clear_results();
        const std::size_t reads = sim_.call_count("CAN_GetStatus");
        sim_.fail("CAN_WriteFD", c.write);
        if (c.status) {
            sim_.fail("CAN_GetStatus", *c.status);
        }
        EXPECT_EQ(failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); }), c.message);
        EXPECT_EQ(sim_.call_count("CAN_GetStatus"), reads + (c.status ? 1U : 0U));
    }
}

TEST_F(PcanAdapterTest, NobodyOnTheBusShowsErrorPassiveOnceFramesWentUnacknowledged) {
    sim_.set_nobody_on_bus(1);
    adapter_->open(PcanSim::config());
    EXPECT_EQ(check_until_read(*adapter_, sim_, 0), std::nullopt);
    EXPECT_EQ(adapter_->bus_state().kind, Kind::active) << "nothing was written yet";

    adapter_->send_fd(CanFdFrame(0x791, {0xAB, 0x01, 0x01, 0xFB}));
    EXPECT_EQ(adapter_->recv(100), std::nullopt);
    EXPECT_EQ(check_until_read(*adapter_, sim_, 1), std::nullopt);
    EXPECT_EQ(adapter_->bus_state(), BusState{.kind = Kind::passive});
}

TEST_F(PcanAdapterTest, StatusMessagesAndErrorFramesAreDroppedAndErrorFramesCounted) {
    constexpr unsigned char kFd = 0x04;
    constexpr unsigned char kErrorFrame = 0x40;
    constexpr unsigned char kStatus = 0x80;
    adapter_->open(PcanSim::config());
    sim_.arrive(0x100, kFd, 1);
    sim_.arrive(0x000, kStatus, 4);
    sim_.arrive(0x000, kErrorFrame, 0);
    sim_.arrive(0x101, kFd, 1);
    sim_.arrive(0x000, kErrorFrame, 0);
    sim_.arrive(0x000, kStatus, 4);

    EXPECT_EQ(adapter_->recv(0)->arbitration_id(), 0x100U);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(adapter_->recv(1000), Received::dropped_record());
    }
    EXPECT_EQ(adapter_->recv(0)->arbitration_id(), 0x101U);
    EXPECT_EQ(adapter_->error_frames_received(), 1U);
    adapter_->flush_rx();
    EXPECT_EQ(sim_.waiting(kUsbBus1), 0U);
    EXPECT_EQ(adapter_->error_frames_received(), 2U);

    adapter_->close();
    adapter_->open(PcanSim::config());
    EXPECT_EQ(adapter_->error_frames_received(), 0U) << "counted on from the last open";
}

}  // namespace
}  // namespace talo
