// The ZLG and Chuangxin adapters telling of their controller's state on the virtual box: the
// state check the bridge makes once a second, and a refused transmit on a bus-off channel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

#include "adapters/zcan_sim.hpp"
#include "adapters/zlg_adapter.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::kZlgBox;
using testing::sim_dir;
using testing::SimControl;
using testing::transport_failure;
using testing::VirtualBox;

TEST_P(VirtualBox, RefusedSendReadsTheErrorStateOnceAndNamesABusOff) {
    struct Case {
        std::optional<unsigned> error_code;  // absent: the read fails
        std::string zlg_code;                // what ZLG shows of the code; Chuangxin shows none
        bool bus_off;
    };
    const Case cases[] = {
        {0x20, "; 通道错误码=0x00000020", true},
        {0x26, "; 通道错误码=0x00000026", true},
        {0x06, "; 通道错误码=0x00000006", false},
        {std::nullopt, "", false},
    };
    auto slow = config("USBCANFD_200U:0:1");
    slow.tx_timeout_ms = 20;
    adapter_->open(slow);
    sim_.set_result("ZCAN_TransmitFD", 0);
    for (const auto& c : cases) {
        sim_.clear_logs();
        if (c.error_code) {
            sim_.set_channel_error(*c.error_code);
        } else {
            sim_.set_result_times("ZCAN_ReadChannelErrInfo", "", 0, 1);
        }
        EXPECT_EQ(transport_failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); }),
                  word() + "发送失败 id=0x791: 已发送 0/1" + (is_zlg() ? c.zlg_code : "") +
                      (c.bus_off ? "；" + word() + "通道总线关闭 USBCANFD_200U:0:1" : ""));
        EXPECT_GT(sim_.call_count("ZCAN_TransmitFD"), 1U);
        EXPECT_EQ(sim_.call_count("ZCAN_ReadChannelErrInfo"), 1U);
    }
}

TEST_P(VirtualBox, StateCheckSharesTheQuietReceivesQueryAndNoticesALostDevice) {
    const auto opened = Clock::now();
    open_quietly();
    // Within the second after the open the check reads nothing.
    adapter_->check_bus_state();
    if (Clock::now() - opened < std::chrono::seconds(1)) {
        EXPECT_EQ(sim_.call_count(""), 0U);
    }

    // A quiet receive asks a second after the open; a state check just after it reads only what
    // the receive did not, the channel's error state.
    while (sim_.call_count("ZCAN_IsDeviceOnLine") == 0 &&
           Clock::now() - opened < std::chrono::seconds(10)) {
        EXPECT_EQ(adapter_->recv(0), std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    adapter_->check_bus_state();
    EXPECT_EQ(sim_.call_count("ZCAN_IsDeviceOnLine"), 1U);
    EXPECT_EQ(sim_.call_count("ZCAN_ReadChannelErrInfo"), 1U);

    sim_.unplug(0);
    std::optional<std::string> failure;
    while (!failure && Clock::now() - opened < std::chrono::seconds(10)) {
        try {
            adapter_->check_bus_state();
        } catch (const TransportError& error) {
            failure = error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(failure, word() + "设备离线 USBCANFD_200U:0:0");
    EXPECT_EQ(sim_.call_count("ZCAN_IsDeviceOnLine"), 2U);
    EXPECT_GE(Clock::now() - opened, std::chrono::seconds(2));

    adapter_->close();
    adapter_->check_bus_state();
    EXPECT_TRUE(sim_.nothing_open());
}

// The channel error state read once a second by a caller that checks far more often, and
// whether each read throws.
TEST(ZlgBusState, BusOffSeenASecondApartThrowsAndNothingShorterDoes) {
    SimControl sim(zcan::load_zlg_dll(sim_dir(kZlgBox)));
    sim.reset();
    sim.set_telemetry_hz(0);
    struct Read {
        std::optional<unsigned> error_code;  // absent: the read fails
        bool throws;
        const char* what;
    };
    const Read reads[] = {
        {0x20, false, "bus-off seen"},
        {0x06, false, "warning and passive only: the bus-off is forgotten"},
        {0x22, false, "bus-off seen anew"},
        {std::nullopt, false, "a failed read counts for nothing"},
        {0x24, true, "still bus-off a second or more after it was seen"},
    };
    ZlgAdapter adapter;
    const auto opened = Clock::now();
    adapter.open(BusConfig{.channel = "USBCANFD_200U:0:0", .zlg_lib_dir = sim_dir(kZlgBox)});
    sim.clear_logs();
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        if (read.error_code) {
            sim.set_channel_error(*read.error_code);
        } else {
            sim.set_result_times("ZCAN_ReadChannelErrInfo", "", 0, 1);
        }
        const std::size_t before = sim.call_count("ZCAN_ReadChannelErrInfo");
        std::optional<std::string> failure;
        while (sim.call_count("ZCAN_ReadChannelErrInfo") == before &&
               Clock::now() - opened < std::chrono::seconds(30)) {
            try {
                adapter.check_bus_state();
            } catch (const TransportError& error) {
                failure = error.what();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sim.call_count("ZCAN_ReadChannelErrInfo"), before + 1);
        EXPECT_EQ(failure, read.throws
                               ? std::optional<std::string>("周立功通道总线关闭 USBCANFD_200U:0:0")
                               : std::nullopt);
        // At most one read of each a second, the first a second after the open.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened).count();
        EXPECT_LE(sim.call_count("ZCAN_ReadChannelErrInfo"), static_cast<std::size_t>(seconds));
        EXPECT_EQ(sim.call_count("ZCAN_IsDeviceOnLine"), before + 1);
    }
}

}  // namespace
}  // namespace talo
