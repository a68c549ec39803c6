// The ZLG and Chuangxin adapters against the virtual box, loaded through the real loader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/adapter_test_support.hpp"
#include "adapters/cx_adapter.hpp"
#include "adapters/dll_paths.hpp"
#include "adapters/registry.hpp"
#include "adapters/zcan_adapter.hpp"
#include "adapters/zcan_sim.hpp"
#include "adapters/zlg_adapter.hpp"
#include "platform/process_info.hpp"
#include "sim/zcan_sim_control.h"
#include "transport/errors.hpp"

namespace talo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::EndsWith;
using testing::ScopedEnvironment;
using ::testing::StartsWith;
using testing::TempDir;

using testing::kCxBox;
using testing::kZlgBox;
using testing::open_failure;
using testing::rx_record;
using testing::sim_dir;
using testing::SimControl;
using testing::transport_failure;
using testing::VirtualBox;

// GoogleTest runs each TEST_P of the fixture once per box and appends the generated name to the
// test's name, so box names must be unique and hold only letters, digits and underscores. The
// TEST_P cases on VirtualBox in zcan_batch_test.cpp have no instantiation of their own and take
// their parameters from here once both are linked into one program.
INSTANTIATE_TEST_SUITE_P(Vendors, VirtualBox, ::testing::Values(kZlgBox, kCxBox),
                         [](const auto& info) { return std::string(info.param.name); });

// The capabilities depend on state: driver version and channel serial are read from the device, so
// they exist only between open and close. The snapshot taken before the first open is compared
// again at the end to show that close puts back the same answer.
TEST_P(VirtualBox, OpensReportsTheDeviceAndClosesEverything) {
    const auto before = adapter_->get_capabilities();
    EXPECT_FALSE(before.driver_version.has_value());
    EXPECT_FALSE(before.channel_serial.has_value());

    // The channel string reads device type, device index, channel: this is channel 1 of device 0.
    adapter_->open(config("USBCANFD_200U:0:1"));
    EXPECT_EQ(sim_.open_devices(), 1U);
    EXPECT_EQ(sim_.open_channels(), 1U);
    const auto open = adapter_->get_capabilities();
    EXPECT_EQ(open.driver_version, "V1.02");
    EXPECT_EQ(open.channel_serial, box_.serial);
    EXPECT_EQ(open.driver_name, is_zlg() ? "ZLG ZCAN" : "CX ControlCANFD");
    EXPECT_EQ(open.vendor, is_zlg() ? "ZLG" : "Chuangxin");
    EXPECT_TRUE(open.supports_can_fd && open.can_set_bitrate && open.can_set_data_bitrate &&
                open.supports_hw_timestamp && !open.supports_listen_only);
    EXPECT_EQ(open.max_dlc, 64);

    // Opening again releases the first device first: the box would refuse a second open of it.
    adapter_->open(config("USBCANFD_200U:0:1"));
    EXPECT_EQ(sim_.open_devices(), 1U);

    adapter_->close();
    EXPECT_TRUE(sim_.nothing_open());
    EXPECT_EQ(adapter_->get_capabilities(), before);
    // Closing an adapter that is already closed must do nothing and must not throw.
    adapter_->close();
}

// Sending, receiving and flushing each check for an open channel before they reach the driver. The
// refusal is a TransportError whose text starts with the vendor's own word, so both boxes share
// one expectation.
TEST_P(VirtualBox, ClosedAdapterRefusesWithItsNotOpenMessage) {
    const std::string not_open = word() + "适配器尚未打开";
    // This close comes before any open, which must be as harmless as a second close.
    adapter_->close();
    EXPECT_EQ(transport_failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); }), not_open);
    EXPECT_EQ(transport_failure([&] { adapter_->recv(0); }), not_open);
    EXPECT_EQ(transport_failure([&] { adapter_->flush_rx(); }), not_open);

    // A configuration without CAN FD is refused from the settings alone. The zero count of
    // ZCAN_OpenDevice below shows that the check comes before the driver is asked for a device.
    auto no_fd = config();
    no_fd.fd_enabled = false;
    EXPECT_EQ(open_failure([&] { adapter_->open(no_fd); }), word() + "适配器需要启用 CANFD");
    EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 0U);
}

// Follows frames both ways: two sends are compared field by field with the records the box took,
// then the box's answer and its telemetry are read back through the adapter.
TEST_P(VirtualBox, SendFillsOneRecordAndTheBoxCarriesTheHandshakeAndTelemetry) {
    // The rate is set before the open, so telemetry frames are there to be read once the handshake
    // is answered.
    sim_.set_telemetry_hz(1000);
    open_quietly();

    // Identifier and payload as given, bit-rate switch from the frame, is_fd not looked at.
    adapter_->send_fd(CanFdFrame(0x7FF, {1, 2, 3}, /*is_fd=*/false, /*bitrate_switch=*/false));
    adapter_->send_fd(CanFdFrame(0x791, {0xAB, 0x01, 0x01, 0xFB}));
    const auto sent = sim_.transmitted();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].can_id, 0x7FFU);
    EXPECT_EQ(sent[0].len, 3U);
    EXPECT_EQ(sent[0].flags, 0U);
    EXPECT_EQ(sent[0].data[2], 3U);
    // The payload has three bytes, so the fourth byte of the record must be zero and not a
    // leftover.
    EXPECT_EQ(sent[0].data[3], 0U);
    EXPECT_EQ(sent[0].transmit_type, 0U);
    // The second frame was built without naming a bit-rate switch, which is on by default, hence
    // the flag here and none on the first record.
    EXPECT_EQ(sent[1].flags, zcan::CANFD_BRS);
    EXPECT_EQ(sim_.log("ZCAN_TransmitFD"),
              "ZCAN_TransmitFD(dev0/ch0, 1) = 1\nZCAN_TransmitFD(dev0/ch0, 1) = 1\n");

    // The answer comes on 0x790 where the request went out on 0x791, and it repeats the request
    // with only the second byte changed. It has to come out ahead of the telemetry.
    const auto answer = adapter_->recv(500);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->arbitration_id(), 0x790U);
    EXPECT_TRUE(std::ranges::equal(answer->data(), Bytes{0xAB, 0x81, 0x01, 0xFB}));

    const auto telemetry = adapter_->recv(500);
    ASSERT_TRUE(telemetry.has_value());
    EXPECT_EQ(telemetry->arbitration_id(), 0x790U);
    // An ASSERT, because the next check forms begin() + 3, which is undefined for a shorter
    // payload.
    ASSERT_GE(telemetry->data().size(), 3U);
    EXPECT_EQ(Bytes(telemetry->data().begin(), telemetry->data().begin() + 3),
              (Bytes{0xAB, 0xFF, 0xFE}));
    EXPECT_TRUE(telemetry->is_fd());
    EXPECT_TRUE(telemetry->bitrate_switch());
    EXPECT_TRUE(telemetry->timestamp().has_value());

    adapter_->flush_rx();
    EXPECT_EQ(sim_.log("ZCAN_ClearBuffer"), "ZCAN_ClearBuffer(dev0/ch0) = 1\n");
}

// Makes one driver call fail at a time and checks two things: the message names the step that
// failed, and whatever was acquired before that step is released again.
TEST_P(VirtualBox, OpenFailuresNameTheCauseAndLeaveNothingOpen) {
    struct Case {
        const char* function;
        const char* key;
        unsigned value;
        std::string message;
    };
    const std::string w = word();
    // For the on-line query 3 means offline and 0 means that the query itself failed, so they give
    // different messages. Elsewhere 0 is STATUS_ERR. Status 4 has a name only in the ZLG adapter;
    // the Chuangxin adapter prints the bare number.
    std::vector<Case> cases = {
        {"ZCAN_IsDeviceOnLine", "", 3, w + "设备离线 USBCANFD_200U:0:1"},
        {"ZCAN_IsDeviceOnLine", "", 0, "查询" + w + "设备在线状态失败 USBCANFD_200U:0:1"},
        {"ZCAN_InitCAN", "", 0, "初始化" + w + "通道失败 USBCANFD_200U:0:1"},
        {"ZCAN_StartCAN", "", 0, "启动" + w + "通道失败 USBCANFD_200U:0:1: STATUS_ERR"},
        {"ZCAN_StartCAN", "", 4,
         "启动" + w +
             "通道失败 USBCANFD_200U:0:1: " + (is_zlg() ? "STATUS_UNSUPPORTED" : "status=4")},
    };
    // The bit rates are required settings, so a refusal stops the open. ZLG sets them through
    // ZCAN_SetValue, where the key tells which setting is to fail; Chuangxin has one function for
    // each, so its key stays empty.
    if (is_zlg()) {
        cases.push_back({"ZCAN_SetValue", "1/canfd_abit_baud_rate", 4,
                         "设置周立功参数失败 1/canfd_abit_baud_rate=1000000: STATUS_UNSUPPORTED"});
        cases.push_back({"ZCAN_SetValue", "1/canfd_dbit_baud_rate", 0,
                         "设置周立功参数失败 1/canfd_dbit_baud_rate=5000000: STATUS_ERR"});
    } else {
        cases.push_back({"ZCAN_SetAbitBaud", "", 4, "调用创芯 ZCAN_SetAbitBaud 失败: status=4"});
        cases.push_back({"ZCAN_SetDbitBaud", "", 0, "调用创芯 ZCAN_SetDbitBaud 失败: STATUS_ERR"});
        cases.push_back(
            {"ZCAN_SetCANFDStandard", "", 0, "调用创芯 ZCAN_SetCANFDStandard 失败: STATUS_ERR"});
    }
    for (const auto& c : cases) {
        // The reset takes away the failure forced by the case before; without it an earlier step
        // would fail first and hide the one under test.
        sim_.reset();
        sim_.set_result_for(c.function, c.key, c.value);
        EXPECT_EQ(open_failure([&] { adapter_->open(config("USBCANFD_200U:0:1")); }), c.message)
            << c.function << " " << c.key;
        EXPECT_TRUE(sim_.nothing_open()) << c.function;
        // The device was opened before the failing step, so it has to be closed exactly once.
        EXPECT_EQ(sim_.call_count("ZCAN_CloseDevice"), 1U) << c.function;
        // Only a channel that was set up is reset, and it is reset before the device closes.
        const bool had_channel = std::string_view(c.function) == "ZCAN_StartCAN";
        EXPECT_EQ(sim_.call_count("ZCAN_ResetCAN"), had_channel ? 1U : 0U) << c.function;
        // Compared with had_channel and not just expected true: after a failed ZCAN_InitCAN there
        // is no channel handle, so the log must not end with a reset. ZCAN_StartCAN fails after
        // ZCAN_InitCAN gave a handle, and then the reset must come directly before the close.
        EXPECT_EQ(sim_.log().ends_with("ZCAN_ResetCAN(dev0/ch1) = 1\nZCAN_CloseDevice(dev0) = 1\n"),
                  had_channel)
            << c.function;
        // A failed open leaves the adapter closed, not half open: later calls get the ordinary
        // refusal.
        EXPECT_EQ(transport_failure([&] { adapter_->flush_rx(); }), w + "适配器尚未打开");
    }

    sim_.reset();
    // With one channel reported only index 0 is valid, so channel 1 is refused. The count comes
    // from the device itself, which is why this check can only run after the device was opened and
    // must close it again.
    sim_.set_can_num(1);
    EXPECT_EQ(open_failure([&] { adapter_->open(config("USBCANFD_200U:0:1")); }),
              w + "通道 1 超出范围；设备报告共有 1 个通道");
    EXPECT_TRUE(sim_.nothing_open());
}

TEST_P(VirtualBox, DeviceThatWillNotOpenIsExplained) {
    sim_.set_result("ZCAN_OpenDevice", 0);
    // A last error of 0 adds no line to the message, so the vendor's advice follows directly on
    // the first line.
    sim_.set_last_error(0);
    const std::string first = "打开" + word() + "设备失败 USBCANFD_200U:0:1 (device_type=41, " +
                              "device_index=0, dll=" + dll_.path + ")";
    const std::string plain = open_failure([&] { adapter_->open(config("USBCANFD_200U:0:1")); });
    EXPECT_EQ(plain, first + "\n" + std::string(box_.vendor->advice_line));

    sim_.set_last_error(5);
    // The string "0:1" names no device type, yet the message still shows USBCANFD_200U and
    // device_type=41, so the same first line fits both opens. Only the start and the end are
    // compared, since the text between them is not fixed here.
    const std::string with_error = open_failure([&] { adapter_->open(config("0:1")); });
    EXPECT_THAT(with_error, StartsWith(first + "\nWindows LastError=5"));
    EXPECT_THAT(with_error, EndsWith(std::string(box_.vendor->advice_line)));
    EXPECT_TRUE(sim_.nothing_open());
}

// The selection is parsed and checked before the driver is used. The count at the end covers all
// four attempts: not one of them may reach ZCAN_OpenDevice.
TEST_P(VirtualBox, BadSelectionFailsBeforeAnyDeviceIsOpened) {
    const std::string w = word();
    EXPECT_EQ(open_failure([&] { adapter_->open(config("a:b:c:d")); }),
              w + "通道格式无效；请使用 <channel>、<device_index>:<channel> 或 "
                  "<device_type>:<device_index>:<channel>");
    EXPECT_THAT(open_failure([&] { adapter_->open(config("NO_SUCH_BOX:0:0")); }),
                StartsWith("不支持的" + w + "设备类型 'NO_SUCH_BOX'；支持的名称: "));
    EXPECT_EQ(open_failure([&] { adapter_->open(config("0:-1")); }), w + "通道索引超出范围: -1");
    // An index with a leading zero is not read as 8: it ends in std::invalid_argument, unlike the
    // failures above, whose messages are compared.
    EXPECT_THROW(adapter_->open(config("USBCANFD_200U:08:0")), std::invalid_argument);
    EXPECT_EQ(sim_.call_count("ZCAN_OpenDevice"), 0U);
}

// The counterpart of the failure table above: terminating resistance, echo and receive merging may
// be refused by the driver, and the open still has to succeed.
TEST_P(VirtualBox, OptionalSettingsAndUnexpectedAnswersDoNotStopTheOpen) {
    if (is_zlg()) {
        sim_.set_result_for("ZCAN_SetValue", "0/initenal_resistance", 0);
        sim_.set_result_for("ZCAN_SetValue", "0/set_device_tx_echo", 0);
        sim_.set_result_for("ZCAN_SetValue", "0/set_device_recv_merge", 0);
    } else {
        sim_.set_result("ZCAN_SetResistanceEnable", 0);
    }
    // Only 0 and 3 stop an open. Other answers of the on-line query, here 1 and 4, let it go on.
    for (const unsigned online : {1U, 4U}) {
        sim_.set_result("ZCAN_IsDeviceOnLine", online);
        EXPECT_NO_THROW(adapter_->open(config())) << online;
    }
    // No device information, or a device that reports no channel count: no range test (the box
    // itself then takes channels up to 63).
    sim_.reset();
    sim_.set_can_num(0);
    EXPECT_NO_THROW(adapter_->open(config("USBCANFD_200U:0:5")));
    // The channel count left at 0 still holds here, but now the query for the device information
    // fails as a whole. The open succeeds without it, and the driver version stays empty although
    // the adapter is open.
    sim_.set_result("ZCAN_GetDeviceInf", 0);
    EXPECT_NO_THROW(adapter_->open(config("USBCANFD_200U:0:5")));
    EXPECT_FALSE(adapter_->get_capabilities().driver_version.has_value());
}

// Queues one record at a time and checks what the adapter makes of it: a frame with its fields
// converted, or a dropped record.
TEST_P(VirtualBox, ReceivedRecordsBecomeStandardFramesOnly) {
    open_quietly();
    struct Case {
        talo_sim_frame record;
        std::optional<CanFdFrame> frame;
    };
    // The payload bytes count up from 1, as in the records from rx_record(), so a shifted or cut
    // payload shows.
    Bytes first64(64);
    for (std::size_t i = 0; i < first64.size(); ++i) {
        first64[i] = static_cast<std::uint8_t>(i + 1);
    }
    // Driver times are in microseconds and frame times in seconds: 1'500'000 becomes 1.5. A record
    // that claims 70 bytes gives a frame of 64, the most CAN FD carries. Remote, extended and
    // error records are dropped, and so is 0x800, the first identifier that no longer fits in 11
    // bits.
    const Case cases[] = {
        {rx_record(0, 0x790, 2, 0x01, 1'500'000), CanFdFrame(0x790, {1, 2}, true, true, 1.5)},
        {rx_record(0, 0x123, 70, 0x00, 0), CanFdFrame(0x123, first64, true, false, 0.0)},
        {rx_record(0, 0x790 | zcan::CAN_RTR_FLAG), std::nullopt},
        {rx_record(0, 0x790 | zcan::CAN_EFF_FLAG), std::nullopt},
        {rx_record(0, 0x790 | zcan::CAN_ERR_FLAG), std::nullopt},
        {rx_record(0, 0x800), std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim_.queue_receive(&c.record), 1);
        // A record read and dropped is told from an empty queue.
        EXPECT_EQ(adapter_->recv(0), c.frame ? Received(*c.frame) : Received::dropped_record())
            << std::hex << c.record.can_id;
    }
    // Each receive with a zero time-out read the driver once, also when the record was dropped, so
    // the number of reads equals the number of cases. The receive after this finds the queue empty
    // and returns nullopt, not a dropped record.
    EXPECT_EQ(sim_.call_count("ZCAN_ReceiveFD"), std::size(cases));
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
}

// Time-outs of 1 ms and below zero behave like zero. The log shows one call for each receive, with
// room for 64 records and a wait of 0 passed to the driver.
TEST_P(VirtualBox, ShortReceiveAsksTheDriverOnceWithoutWaiting) {
    open_quietly();
    EXPECT_EQ(adapter_->recv(1), std::nullopt);
    EXPECT_EQ(adapter_->recv(-5), std::nullopt);
    EXPECT_EQ(sim_.log("ZCAN_ReceiveFD"),
              "ZCAN_ReceiveFD(dev0/ch0, 64, 0) = 0\nZCAN_ReceiveFD(dev0/ch0, 64, 0) = 0\n");
}

TEST_P(VirtualBox, DroppedFramesKeepTheReceiveAskingUntilTheTimeIsOver) {
    open_quietly();
    const auto extended = rx_record(0, 0x790 | zcan::CAN_EFF_FLAG);
    // At 64 records a read, 10000 records take 157 reads. They keep the receive busy with records
    // it drops, which must neither end it early nor let it run past its time.
    for (int i = 0; i < 10000; ++i) {
        sim_.queue_receive(&extended);
    }
    const auto start = Clock::now();
    EXPECT_EQ(adapter_->recv(50), std::nullopt);
    // The limit is 5 ms below the time-out to leave room for timer granularity.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_GT(sim_.call_count("ZCAN_ReceiveFD"), 1U);
}

// An empty receive does not tell a quiet bus from a lost device, so the adapter asks the driver
// whether the device is on line once a second has passed since it last asked. The three cases lose
// the device in different ways, for receives that poll and for receives that wait.
TEST_P(VirtualBox, QuietReceivesNoticeALostDeviceAfterASecond) {
    struct Case {
        const char* name;
        std::function<void(const SimControl&)> lose;
        int wait_ms;  // of each receive
        std::string message;
    };
    const std::string w = word();
    const Case cases[] = {
        {"unplugged", [](const SimControl& sim) { sim.unplug(0); }, 0,
         w + "设备离线 USBCANFD_200U:0:0"},
        {"answers offline", [](const SimControl& sim) { sim.set_result("ZCAN_IsDeviceOnLine", 3); },
         10, w + "设备离线 USBCANFD_200U:0:0"},
        {"query fails", [](const SimControl& sim) { sim.set_result("ZCAN_IsDeviceOnLine", 0); }, 10,
         "查询" + w + "设备在线状态失败 USBCANFD_200U:0:0"},
    };
    for (const auto& c : cases) {
        sim_.reset();
        // Telemetry would fill the receives and put off the query, so it is switched off before
        // the open.
        sim_.set_telemetry_hz(0);
        // Taken before the open, hence never later than the open's own query. The time measured
        // from here is therefore at least the second that the adapter counts.
        const auto opened = Clock::now();
        open_quietly();
        c.lose(sim_);
        std::optional<std::string> failure;
        // The ten seconds only bound the loop: if the loss is never noticed, failure stays empty
        // and the comparison below fails instead of the test hanging.
        while (!failure && Clock::now() - opened < std::chrono::seconds(10)) {
            try {
                adapter_->recv(c.wait_ms);
            } catch (const TransportError& error) {
                failure = error.what();
            }
            if (c.wait_ms == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // an idle poll
            }
        }
        EXPECT_EQ(failure, c.message) << c.name;
        // One query for the whole second of empty receives, counted from the open's own query.
        EXPECT_GE(Clock::now() - opened, std::chrono::seconds(1)) << c.name;
        EXPECT_EQ(sim_.call_count("ZCAN_IsDeviceOnLine"), 1U) << c.name;
        // Shows that many reads went by before the one query. With a 10 ms wait a second holds up
        // to about 100 receives, far above the limit of 10.
        EXPECT_GT(sim_.call_count("ZCAN_ReceiveFD"), 10U) << c.name;

        // The adapter stays open, and lets go of the channel and the device as ever.
        adapter_->close();
        EXPECT_TRUE(sim_.nothing_open()) << c.name;
        EXPECT_THAT(sim_.log(),
                    EndsWith("ZCAN_ResetCAN(dev0/ch0) = 1\nZCAN_CloseDevice(dev0) = 1\n"))
            << c.name;
    }
}

TEST_P(VirtualBox, NoOnlineQueryWhileFramesKeepComing) {
    const auto opened = Clock::now();
    open_quietly();
    // A record the adapter drops still shows that the device is there.
    const talo_sim_frame records[] = {rx_record(0, 0x790),
                                      rx_record(0, 0x790 | zcan::CAN_EFF_FLAG)};
    // The loop runs for 1200 ms so that it passes the one second after which an empty receive
    // would query the device.
    for (std::size_t i = 0; Clock::now() - opened < std::chrono::milliseconds(1200); ++i) {
        ASSERT_EQ(sim_.queue_receive(&records[i % 2]), 1);
        // Even rounds queue a standard frame and odd rounds an extended one. A dropped record has
        // no value either, but it differs from an empty queue and does not lead to a query.
        EXPECT_EQ(adapter_->recv(0).has_value(), i % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(sim_.call_count("ZCAN_IsDeviceOnLine"), 0U);

    // Frames did not restart the second: the first empty receive asks at once, the next does not.
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
    EXPECT_EQ(adapter_->recv(0), std::nullopt);
    EXPECT_EQ(sim_.log("ZCAN_IsDeviceOnLine"), "ZCAN_IsDeviceOnLine(dev0) = 2\n");
}

// The adapter filters the frames itself after reading them, so the box needs no settings for it.
// The filters are set while the adapter is closed and must still hold after the open.
TEST_P(VirtualBox, FiltersApplyInSoftwareAndOutliveClose) {
    struct Case {
        std::vector<CanFilter> filters;
        std::vector<unsigned> passed;  // of 0x790, 0x791, 0x123
    };
    // No filter passes everything. Without a mask the identifier must match: 0x790 passes and
    // 0x791 does not. With id and mask 0x700, 0x791 & 0x700 is 0x700 and passes, while 0x123 &
    // 0x700 is 0x100 and does not. A filter for extended identifiers matches none of these
    // standard frames.
    const Case cases[] = {
        {{}, {0x790, 0x791, 0x123}},
        {{CanFilter{.can_id = 0x790}}, {0x790}},
        {{CanFilter{.can_id = 0x700, .can_mask = 0x700}}, {0x790, 0x791}},
        {{CanFilter{.can_id = 0x790, .extended = true}}, {}},
    };
    for (const auto& c : cases) {
        adapter_->close();
        adapter_->set_filters(c.filters);
        open_quietly();
        std::vector<unsigned> passed;
        for (const unsigned id : {0x790U, 0x791U, 0x123U}) {
            const auto record = rx_record(0, id);
            // One record is queued for each receive, so a filtered record is used up by its own
            // receive and cannot turn up under the next identifier.
            sim_.queue_receive(&record);
            if (const auto frame = adapter_->recv(0)) {
                passed.push_back(frame->arbitration_id());
            }
        }
        EXPECT_EQ(passed, c.passed) << c.filters.size();
    }
}

TEST_P(VirtualBox, SendRetriesEveryMillisecondUntilTheDeadline) {
    open_quietly();
    // The third attempt is the one taken. Two pauses of a millisecond lie between three attempts,
    // hence the lower limit of 2 ms.
    sim_.accept_transmit_after(3);
    const auto start = Clock::now();
    adapter_->send_fd(CanFdFrame(0x791, {1}));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2));
    EXPECT_EQ(sim_.call_count("ZCAN_TransmitFD"), 3U);

    auto slow = config();
    slow.tx_timeout_ms = 30;
    adapter_->open(slow);
    sim_.set_result("ZCAN_TransmitFD", 0);
    // The low byte 0x78 contains 0x20, so both adapters report the bus as off. Only ZLG prints the
    // code as well.
    sim_.set_channel_error(0x12345678);
    const auto refused_at = Clock::now();
    const std::string refused =
        transport_failure([&] { adapter_->send_fd(CanFdFrame(0x791, {1})); });
    EXPECT_GE(Clock::now() - refused_at, std::chrono::milliseconds(30));
    // The code has the bus-off bit (0x20) among others.
    EXPECT_EQ(refused, word() + "发送失败 id=0x791: 已发送 0/1" +
                           (is_zlg() ? "; 通道错误码=0x12345678" : "") + "；" + word() +
                           "通道总线关闭 USBCANFD_200U:0:0");

    // A zero time-out still makes one attempt; without a channel error ZLG adds no detail.
    auto hasty = config();
    hasty.tx_timeout_ms = 0;
    adapter_->open(hasty);
    sim_.set_result("ZCAN_TransmitFD", 0);
    sim_.set_channel_error(0);
    // Drops the calls of the sends before, so that the count below belongs to this one attempt.
    sim_.clear_logs();
    EXPECT_EQ(transport_failure([&] { adapter_->send_fd(CanFdFrame(0x7A, {1})); }),
              word() + "发送失败 id=0x7A: 已发送 0/1");
    EXPECT_EQ(sim_.call_count("ZCAN_TransmitFD"), 1U);
}

TEST_P(VirtualBox, FlushThatTheDriverRefusesIsATransportError) {
    open_quietly();
    sim_.set_result("ZCAN_ClearBuffer", 0);
    EXPECT_EQ(transport_failure([&] { adapter_->flush_rx(); }),
              "清空" + word() + "接收缓冲区失败: STATUS_ERR");
}

// Keeps just the lines of the log that set something, in their order, and gives an empty string
// when there are none. The second open of an adapter also logs the release of the first device,
// which would get in the way of comparing the settings. getline() strips the line ends, so they
// are put back.
std::string set_calls(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::string calls;
    while (std::getline(lines, line)) {
        if (line.starts_with("ZCAN_Set")) {
            calls += line + "\n";
        }
    }
    return calls;
}

TEST(ZlgOpen, WritesTheFiveKeysInOrderAndEchoesWhenAsked) {
    // The control object and the adapter load from the same directory and get the same cached
    // library. That is why settings made through sim act on the box the adapter uses.
    SimControl sim(zcan::load_zlg_dll(sim_dir(kZlgBox)));
    sim.reset();
    sim.set_telemetry_hz(0);
    ZlgAdapter adapter;
    BusConfig bus{.adapter = "zlg",
                  .channel = "USBCANFD_200U:0:1",
                  .zlg_device_type = std::string("USBCANFD_200U"),
                  .zlg_channel_index = 1,
                  .zlg_lib_dir = sim_dir(kZlgBox)};
    adapter.open(bus);
    // The whole log is compared because the order counts: on-line query and device information
    // first, then the settings, then ZCAN_InitCAN and ZCAN_StartCAN. The keys carry the channel in
    // front, except set_device_recv_merge, which goes to 0/ although channel 1 is opened.
    EXPECT_EQ(sim.log(),
              "ZCAN_OpenDevice(41, 0, 0) = dev0\n"
              "ZCAN_IsDeviceOnLine(dev0) = 2\n"
              "ZCAN_GetDeviceInf(dev0) = 1\n"
              "ZCAN_SetValue(dev0, 1/canfd_abit_baud_rate, 1000000) = 1\n"
              "ZCAN_SetValue(dev0, 1/canfd_dbit_baud_rate, 5000000) = 1\n"
              "ZCAN_SetValue(dev0, 1/initenal_resistance, 1) = 1\n"
              "ZCAN_SetValue(dev0, 1/set_device_tx_echo, 0) = 1\n"
              "ZCAN_SetValue(dev0, 0/set_device_recv_merge, 0) = 1\n"
              "ZCAN_InitCAN(dev0, 1, can_type=1 mode=0) = dev0/ch1\n"
              "ZCAN_StartCAN(dev0/ch1) = 1\n");

    // A channel name of another vendor's box is no selection for this adapter. With the index
    // cleared too, the open falls back to channel 0, as the 0/ keys below show.
    bus.channel = "PCAN_USBBUS1";
    bus.zlg_channel_index.reset();
    bus.nominal_bitrate = 500'000;
    bus.data_bitrate = 2'000'000;
    bus.zlg_terminating_resistance = false;
    bus.receive_own_messages = true;
    // Clears the log but does not reset the box, because the adapter still holds the device open
    // and has to release it during the next open.
    sim.clear_logs();
    adapter.open(bus);
    EXPECT_EQ(set_calls(sim.log()),
              "ZCAN_SetValue(dev0, 0/canfd_abit_baud_rate, 500000) = 1\n"
              "ZCAN_SetValue(dev0, 0/canfd_dbit_baud_rate, 2000000) = 1\n"
              "ZCAN_SetValue(dev0, 0/initenal_resistance, 0) = 1\n"
              "ZCAN_SetValue(dev0, 0/set_device_tx_echo, 1) = 1\n"
              "ZCAN_SetValue(dev0, 0/set_device_recv_merge, 0) = 1\n");

    adapter.send_fd(CanFdFrame(0x123, {9, 8}));
    ASSERT_EQ(sim.transmitted().size(), 1U);
    // Asking for one's own messages takes two things: the set_device_tx_echo key at open and the
    // echo flag on the record sent. The frame then comes back through an ordinary receive.
    EXPECT_EQ(sim.transmitted()[0].flags, zcan::CANFD_BRS | zcan::TX_ECHO_FLAG);
    const auto echo = adapter.recv(100);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->arbitration_id(), 0x123U);
    EXPECT_TRUE(std::ranges::equal(echo->data(), Bytes{9, 8}));
}

TEST(CxOpen, UsesTheSetFunctionsInOrderAndNeverEchoes) {
    SimControl sim(zcan::load_cx_dll(sim_dir(kCxBox)));
    sim.reset();
    sim.set_telemetry_hz(0);
    CxAdapter adapter;
    // The channel string is empty, so device type and channel come from the cx_ fields: the number
    // 42 is handed to ZCAN_OpenDevice as it is, and the device index is 0.
    const BusConfig bus{.adapter = "cx",
                        .channel = "",
                        .receive_own_messages = true,
                        .cx_device_type = std::int64_t{42},
                        .cx_channel_index = 1,
                        .cx_terminating_resistance = false,
                        .cx_canfd_standard = 1,
                        .cx_lib_dir = sim_dir(kCxBox)};
    adapter.open(bus);
    EXPECT_EQ(sim.log(),
              "ZCAN_OpenDevice(42, 0, 0) = dev0\n"
              "ZCAN_IsDeviceOnLine(dev0) = 2\n"
              "ZCAN_GetDeviceInf(dev0) = 1\n"
              "ZCAN_SetAbitBaud(dev0, 1, 1000000) = 1\n"
              "ZCAN_SetDbitBaud(dev0, 1, 5000000) = 1\n"
              "ZCAN_SetCANFDStandard(dev0, 1, 1) = 1\n"
              "ZCAN_SetResistanceEnable(dev0, 1, 0) = 1\n"
              "ZCAN_InitCAN(dev0, 1, can_type=1 mode=0) = dev0/ch1\n"
              "ZCAN_StartCAN(dev0/ch1) = 1\n");
    adapter.send_fd(CanFdFrame(0x123, {9}));
    ASSERT_EQ(sim.transmitted().size(), 1U);
    // receive_own_messages is set above, yet the record carries no echo flag, and the open logged
    // no call for an echo.
    EXPECT_EQ(sim.transmitted()[0].flags, zcan::CANFD_BRS);
}

// The lists come from adapters that were never opened, so they tell which channels can be chosen
// and not which boxes are plugged in. Order and display texts are part of what is checked; for the
// Chuangxin mini box the text differs from the name used in the channel string.
TEST(VendorChannels, AreFixedLists) {
    const auto zlg = ZlgAdapter().enumerate_channels();
    ASSERT_EQ(zlg.size(), 27U);
    EXPECT_EQ(zlg.front(),
              (ChannelInfo{"zlg", "USBCANFD_100U:0:0", "周立功 USBCANFD_100U 设备 0 通道 0"}));
    EXPECT_EQ(zlg[2],
              (ChannelInfo{"zlg", "USBCANFD_200U:0:1", "周立功 USBCANFD_200U 设备 0 通道 1"}));
    EXPECT_EQ(zlg[25],
              (ChannelInfo{"zlg", "ZPSCANFD_USB:0:2", "周立功 ZPSCANFD_USB 设备 0 通道 2"}));
    EXPECT_EQ(zlg.back(),
              (ChannelInfo{"zlg", "USBCANFD_MINI:0:0", "周立功 USBCANFD_MINI 设备 0 通道 0"}));

    const std::vector<ChannelInfo> cx = {
        {"cx", "USBCANFD_200U:0:0", "创芯 USBCANFD_200U 设备 0 通道 0"},
        {"cx", "USBCANFD_200U:0:1", "创芯 USBCANFD_200U 设备 0 通道 1"},
        {"cx", "USBCANFD_100U:0:0", "创芯 USBCANFD_100U 设备 0 通道 0"},
        {"cx", "USBCANFD_MINI:0:0", "创芯 USBCANFD_MINI / 100U-mini 设备 0 通道 0"},
    };
    EXPECT_EQ(CxAdapter().enumerate_channels(), cx);
}

TEST(Registry, NamesTheZcanAdaptersInAnyLetterCase) {
    for (const char* name : {"zlg", "ZLG", "ZlgCan"}) {
        EXPECT_NE(dynamic_cast<ZlgAdapter*>(create_adapter(name).get()), nullptr) << name;
    }
    for (const char* name : {"cx", "CX", "Chuangxin", "ControlCANFD"}) {
        EXPECT_NE(dynamic_cast<CxAdapter*>(create_adapter(name).get()), nullptr) << name;
    }
    // Letter case is ignored but blanks are not trimmed. The name is repeated as given, hence the
    // two spaces in the message.
    EXPECT_EQ(open_failure([] { create_adapter(" Zlg"); }), "不支持的 CAN 盒类型:  Zlg");
    const auto names = supported_adapters();
    const auto zlg = std::find(names.begin(), names.end(), "zlg");
    const auto cx = std::find(names.begin(), names.end(), "cx");
    ASSERT_NE(cx, names.end());
    // This also fails when "zlg" is missing: find() then returns end(), which is not before cx.
    EXPECT_LT(zlg, cx);
    // An alias is accepted when an adapter is created, but it is not listed as an adapter of its
    // own.
    EXPECT_EQ(std::count(names.begin(), names.end(), "zlgcan"), 0);
}

// ---- The loader ------------------------------------------------------------------------------

TEST(Loader, LoadsBindsAndRegistersOncePerPath) {
    const auto& first = zcan::load_zlg_dll(sim_dir(kZlgBox));
    SimControl(first).reset();
    // The snapshot is taken after the first load, so later loads of the same path must leave
    // libraries and directories just as they are.
    const auto state = zcan::library_cache_state(zcan::kZlg);
    {
        ZlgAdapter one;
        ZlgAdapter two;
        one.open(BusConfig{.channel = "0:0", .zlg_lib_dir = sim_dir(kZlgBox)});
        two.open(BusConfig{.channel = "1:0", .zlg_lib_dir = sim_dir(kZlgBox)});
    }
    // The address is compared, not the content: a repeated load has to return the same library
    // object, since holders keep references to it.
    EXPECT_EQ(&zcan::load_zlg_dll(sim_dir(kZlgBox)), &first);
    const auto after = zcan::library_cache_state(zcan::kZlg);
    EXPECT_EQ(after.libraries, state.libraries);
    EXPECT_EQ(after.registered_directories, state.registered_directories);
    // Guards against a path that was in the list twice already before the snapshot, which the
    // comparisons above would not notice.
    EXPECT_EQ(std::count(after.libraries.begin(), after.libraries.end(), first.path), 1);
}

TEST(Loader, RegistersTheVendorsDependencyDirectoriesInOrder) {
    const TempDir temp;
    for (const auto* box : {&kZlgBox, &kCxBox}) {
        const fs::path dir = temp.make_dir(box->name);
        temp.make_dir(fs::path(box->name) / "kerneldlls" / "ZPS");
        const fs::path file(box->vendor->library_file);
        // The copy in a new directory gives the loader a path it has not seen, so this load has to
        // register directories even if the same box was loaded from its usual place before.
        fs::copy_file(sim_dir(*box) / file, dir / file);

        const auto before = zcan::library_cache_state(*box->vendor).registered_directories;
        // The load is repeated on purpose: the second one must not register the directories again.
        zcan::load_zcan_library(*box->vendor, dir);
        zcan::load_zcan_library(*box->vendor, dir);
        const auto after = zcan::library_cache_state(*box->vendor).registered_directories;

        // Starts from what was registered before, because the cache lasts as long as the program
        // and other tests add to it. ZLG adds the library's directory, kerneldlls and
        // kerneldlls/ZPS in that order. The same folders exist beside the Chuangxin library, where
        // only its own directory may be added.
        std::vector<std::string> expected = before;
        expected.push_back(platform::path_to_utf8(fs::path(dir).make_preferred()));
        if (box->vendor == &zcan::kZlg) {
            expected.push_back(platform::path_to_utf8((dir / "kerneldlls").make_preferred()));
            expected.push_back(
                platform::path_to_utf8((dir / "kerneldlls" / "ZPS").make_preferred()));
        }
        EXPECT_EQ(after, expected) << box->name;
    }
}

TEST(Loader, MissingLibraryListsEverySearchedPlace) {
    // Declared first and so destroyed last, after the guards below that refer to directories in
    // it.
    const TempDir temp;
    const testing::ScopedWorkingDirectory cwd(temp.make_dir("work"));
    const ScopedEnvironment app_root("TALO_CANFD_APP_ROOT", std::nullopt);
    const ScopedEnvironment env("TALO_CANFD_ZLG_LIB_DIR",
                                platform::path_to_utf8(temp.path() / "missing"));

    // The expected list is built from the resolver itself, so the places in the middle need not be
    // spelled out. The first two and the last are then checked against paths written by hand.
    const auto searched = resolve_runtime_dll_dir(std::nullopt, kZlgBox.vendor->relative_dir,
                                                  "zlgcan.dll", "TALO_CANFD_ZLG_LIB_DIR")
                              .searched;
    ASSERT_GE(searched.size(), 3U);
    std::string expected = "未找到周立功 zlgcan.dll，已检查:";
    for (const auto& dir : searched) {
        expected += "\n  - " + platform::path_to_utf8(dir / "zlgcan.dll");
    }
    EXPECT_EQ(open_failure([] { zcan::load_zlg_dll(std::nullopt); }), expected);
    // The variable's directory, the program's own folder, ..., the working directory last.
    const fs::path exe_dir = detail::resolve(platform::executable_path().parent_path());
    EXPECT_THAT(
        expected,
        StartsWith("未找到周立功 zlgcan.dll，已检查:\n  - " +
                   platform::path_to_utf8(temp.path() / "missing" / "zlgcan.dll") + "\n  - " +
                   platform::path_to_utf8(exe_dir / "ZLG_lib" / "zlgcan_x64" / "zlgcan.dll") +
                   "\n"));
    EXPECT_THAT(expected,
                EndsWith("\n  - " + platform::path_to_utf8(temp.path() / "work" / "ZLG_lib" /
                                                           "zlgcan_x64" / "zlgcan.dll")));

    const fs::path empty = temp.make_dir("empty");
    // A directory given by the caller is the only place searched: the message lists one path, with
    // no fallback to the others.
    EXPECT_EQ(open_failure([&] { zcan::load_cx_dll(empty); }),
              "未找到创芯 ControlCANFD.dll，已检查:\n  - " +
                  platform::path_to_utf8(empty / "ControlCANFD.dll"));
}

TEST(Loader, UnloadableLibraryOrMissingFunctionFailsAndIsNotCached) {
    const TempDir temp;
    const fs::path broken = temp.make_file("broken/zlgcan.dll");
    // Only the start is compared, because the reason given by the system follows the colon.
    EXPECT_THAT(open_failure([&] { zcan::load_zlg_dll(broken.parent_path()); }),
                StartsWith("加载周立功 DLL 失败 " + platform::path_to_utf8(broken) + ": "));

    // The Chuangxin box under ZLG's name lacks ZLG's functions.
    const fs::path impostor = temp.make_dir("impostor") / "zlgcan.dll";
    fs::copy_file(sim_dir(kCxBox) / "ControlCANFD.dll", impostor);
    EXPECT_EQ(
        open_failure([&] { zcan::load_zlg_dll(impostor.parent_path()); }),
        "加载周立功 DLL 失败 " + platform::path_to_utf8(impostor) + ": 缺少函数 ZCAN_SetValue");

    // Neither a file that does not load nor one that lacks a function may stay in the cache;
    // otherwise a later load of that path would get a library that cannot be used.
    const auto libraries = zcan::library_cache_state(zcan::kZlg).libraries;
    for (const auto& path : {broken, impostor}) {
        EXPECT_EQ(std::count(libraries.begin(), libraries.end(), platform::path_to_utf8(path)), 0);
    }
}

}  // namespace
}  // namespace talo
