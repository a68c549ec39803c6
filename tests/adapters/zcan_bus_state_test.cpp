// The ZLG and Chuangxin adapters telling of their controller's state on the virtual box: the
// state check the bridge makes once a second and what it shows, a refused transmit on a bus-off
// channel, and the error frames a receive drops.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/zcan_sim.hpp"
#include "adapters/zlg_adapter.hpp"
#include "platform/process_info.hpp"
#include "transport/bus_state.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::kZlgBox;
using testing::sim_dir;
using testing::SimControl;
using testing::transport_failure;
using testing::VirtualBox;

// Calls check_bus_state every millisecond until it has read the channel's error state once more;
// what it threw, if anything.
std::optional<std::string> check_until_read(zcan::ZcanAdapter& adapter, const SimControl& sim) {
    const std::size_t before = sim.call_count("ZCAN_ReadChannelErrInfo");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sim.call_count("ZCAN_ReadChannelErrInfo") == before && Clock::now() < deadline) {
        try {
            adapter.check_bus_state();
        } catch (const TransportError& error) {
            return error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sim.call_count("ZCAN_ReadChannelErrInfo"), before + 1);
    return std::nullopt;
}

BusState shown(BusStateKind kind, std::optional<int> tx_errors, std::optional<int> rx_errors) {
    return BusState{.kind = kind, .tx_errors = tx_errors, .rx_errors = rx_errors};
}

TEST_P(VirtualBox, BusStateTellsTheLatestReadWithItsCounters) {
    struct Case {
        const char* what;
        int state;  // set on the box with its counters
        unsigned tx_errors;
        unsigned rx_errors;
        unsigned error_code;     // bits the box adds to the state's own
        const char* read_fails;  // a read that fails once, or none
        BusState shown;
    };
    const Case cases[] = {
        {"error active", TALO_SIM_BUS_ACTIVE, 0, 0, 0, nullptr, shown(BusStateKind::active, 0, 0)},
        {"warning", TALO_SIM_BUS_WARNING, 96, 1, 0, nullptr, shown(BusStateKind::warning, 96, 1)},
        {"error passive", TALO_SIM_BUS_PASSIVE, 128, 0, 0, nullptr,
         shown(BusStateKind::passive, 128, 0)},
        {"passive outranks warning", TALO_SIM_BUS_ACTIVE, 5, 6, 0x06, nullptr,
         shown(BusStateKind::passive, 5, 6)},
        {"error state unread", TALO_SIM_BUS_PASSIVE, 130, 2, 0, "ZCAN_ReadChannelErrInfo",
         shown(BusStateKind::unknown, 130, 2)},
        {"counters unread", TALO_SIM_BUS_PASSIVE, 130, 2, 0, "ZCAN_ReadChannelStatus",
         shown(BusStateKind::passive, std::nullopt, std::nullopt)},
        {"bus-off outranks passive", TALO_SIM_BUS_OFF, 256, 9, 0x06, nullptr,
         shown(BusStateKind::bus_off, 255, 9)},
    };
    const auto opened = Clock::now();
    open_quietly();
    EXPECT_EQ(adapter_->bus_state(), BusState{}) << "nothing read yet";
    // Receiving and sending read nothing of the state.
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
    EXPECT_EQ(adapter_->recv(20), std::nullopt);
    adapter_->send_fd(CanFdFrame(0x123, {1}));
    EXPECT_EQ(sim_.call_count("ZCAN_ReadChannelErrInfo"), 0U);
    EXPECT_EQ(sim_.call_count("ZCAN_ReadChannelStatus"), 0U);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim_.set_bus_state(0, 0, c.state, c.tx_errors, c.rx_errors), 1);
        sim_.set_channel_error(c.error_code);
        if (c.read_fails != nullptr) {
            sim_.set_result_times(c.read_fails, "", 0, 1);
        }
        EXPECT_EQ(check_until_read(*adapter_, sim_), std::nullopt);
        const auto calls = sim_.call_count("");
        EXPECT_EQ(adapter_->bus_state(), c.shown);
        EXPECT_EQ(adapter_->bus_state(), c.shown);
        EXPECT_EQ(sim_.call_count(""), calls) << "bus_state() asks the driver nothing";
        // One error read and one counter read a second, the first a second after the open.
        const auto reads = sim_.call_count("ZCAN_ReadChannelErrInfo");
        EXPECT_EQ(sim_.call_count("ZCAN_ReadChannelStatus"), reads);
        EXPECT_LE(
            reads,
            static_cast<std::size_t>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened).count()));
    }

    // Bus-off a second later throws; the state of that read stays to be seen.
    EXPECT_EQ(check_until_read(*adapter_, sim_), word() + "通道总线关闭 USBCANFD_200U:0:0");
    EXPECT_EQ(adapter_->bus_state(), shown(BusStateKind::bus_off, 255, 9));
    adapter_->close();
    EXPECT_EQ(adapter_->bus_state(), BusState{});
}

// Whoever else is on the bus acknowledges the host's frames, whatever its module ID; with nobody
// there the controller ends error passive after the first frame.
TEST_P(VirtualBox, NobodyOnTheBusShowsAsErrorPassiveAfterAFrame) {
    struct Case {
        const char* what;
        bool nobody;
        BusState shown;
    };
    const Case cases[] = {
        {"a module on another ID", false, shown(BusStateKind::active, 0, 0)},
        {"nobody", true, shown(BusStateKind::passive, 128, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.reset();
        sim_.set_telemetry_hz(0);
        sim_.set_module_id(5);
        sim_.set_nobody_on_bus(c.nobody ? 1 : 0);
        open_quietly();
        adapter_->send_fd(CanFdFrame(0x791, {0xAB, 0x01, 0x01, 0xFB}));
        EXPECT_EQ(adapter_->recv(100), std::nullopt) << "no answer either way";
        EXPECT_EQ(check_until_read(*adapter_, sim_), std::nullopt);
        EXPECT_EQ(adapter_->bus_state(), c.shown);
        adapter_->close();
    }
}

TEST_P(VirtualBox, ErrorFramesAreCountedFromTheOpenAndNeverPassedOn) {
    const auto record = [](unsigned can_id) {
        talo_sim_frame frame{};
        frame.can_id = can_id;
        frame.len = 8;
        return frame;
    };
    const talo_sim_frame records[] = {
        record(zcan::CAN_ERR_FLAG),        record(0x790),
        record(zcan::CAN_ERR_FLAG | 0x04), record(0x790 | zcan::CAN_RTR_FLAG),
        record(zcan::CAN_ERR_FLAG),
    };
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        open_quietly();
        EXPECT_EQ(adapter_->error_frames_received(), 0U);
        for (const auto& r : records) {
            ASSERT_EQ(sim_.queue_receive(&r), 1);
        }
        // A receive that waits reads on past what it drops.
        std::vector<CanFdFrame> passed;
        for (int i = 0; i < 2; ++i) {
            if (auto frame = adapter_->recv(50)) {
                passed.push_back(*frame);
            }
        }
        ASSERT_EQ(passed.size(), 1U);
        EXPECT_EQ(passed[0].arbitration_id(), 0x790U);
        EXPECT_EQ(adapter_->error_frames_received(), 3U);
        adapter_->close();
    }
}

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

// A library that cannot read the counters still tells the state.
TEST(ZlgBusState, LibraryWithoutTheStatusReadGivesTheStateAlone) {
    const auto dir = platform::path_from_utf8(TALO_SIM_ZLG_WITHOUT_STATUS_DIR);
    const zcan::ZcanLibrary& dll = zcan::load_zlg_dll(dir);
    EXPECT_EQ(dll.fn.ZCAN_ReadChannelStatus, nullptr);
    SimControl sim(dll);
    sim.reset();
    sim.set_telemetry_hz(0);
    ZlgAdapter adapter;
    adapter.open(BusConfig{.channel = "USBCANFD_200U:0:0", .zlg_lib_dir = dir});
    ASSERT_EQ(sim.set_bus_state(0, 0, TALO_SIM_BUS_PASSIVE, 128, 0), 1);
    EXPECT_EQ(check_until_read(adapter, sim), std::nullopt);
    EXPECT_EQ(adapter.bus_state(), shown(BusStateKind::passive, std::nullopt, std::nullopt));
    adapter.close();
    EXPECT_TRUE(sim.nothing_open());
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
