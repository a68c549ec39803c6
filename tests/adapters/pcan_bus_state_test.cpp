// The PCAN adapter telling of its controller's state on the virtual PCAN-Basic: the state check
// the bridge makes once a second, a lost device and the open that follows it, and a refused
// write on a bus-off channel.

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
using testing::PcanAdapterTest;
using testing::PcanSim;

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

TEST_F(PcanAdapterTest, BusOffSeenASecondApartThrowsAndNothingShorterDoes) {
    struct Read {
        unsigned status;
        bool throws;
        const char* what;
    };
    const Read reads[] = {
        {0x10, false, "bus-off seen"},
        {0x4000C, false, "light, heavy and passive only: the bus-off is forgotten"},
        {0x14, false, "bus-off seen anew"},
        {0x40010, true, "still bus-off a second or more after it was seen"},
    };
    const auto opened = Clock::now();
    adapter_->open(PcanSim::config());
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(reads[i].what);
        sim_.fail("CAN_GetStatus", reads[i].status, 1);
        const auto failure = check_until_read(*adapter_, sim_, i);
        ASSERT_EQ(sim_.call_count("CAN_GetStatus"), i + 1);
        EXPECT_EQ(failure, reads[i].throws ? std::optional<std::string>(
                                                 "TransportError: PCAN 总线关闭 PCAN_USBBUS1")
                                           : std::nullopt);
        // At most one read a second, the first a second after the open.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened).count();
        EXPECT_LE(i + 1, static_cast<std::size_t>(seconds));
    }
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

}  // namespace
}  // namespace talo
