// Every ZCAN driver call of the ZLG and Chuangxin families made to fail on the virtual box, in
// whole bridge runs with the window's settings: during the open, during the start-up handshake,
// while relaying and at the stop. For each cell: how the run ends, with its exact text; whether
// the switch back to USB was asked for and how it went; that nothing is left open in the box; and
// for a datagram the box takes in parts, that every frame of it reached the bus once, in order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/registry.hpp"
#include "adapters/run_probe.hpp"
#include "adapters/zcan_library.hpp"
#include "bridge/bridge_run.hpp"
#include "frontend/settings.hpp"
#include "platform/process_info.hpp"
#include "sim/zcan_sim_control.h"
#include "transport/errors.hpp"

namespace talo {
namespace {

using namespace std::chrono_literals;
using testing::RunOutcome;
using testing::RunProbe;

// When a cell's fault is put in place.
enum class When {
    before_run,  // the open and everything after it
    relaying,    // once the start line is logged, then a host datagram arrives
    quiet,       // once the start line is logged; the run then goes on with nothing to relay
    at_stop,     // once the start line is logged, just before the stop
};

// How the switch back to USB at the end of the run goes.
enum class Release {
    none,       // not asked for: the run never got past the open
    confirmed,  // asked for and answered: the module is back on USB
    failed,     // asked for and logged as failed with `release_failure`
};

struct Fault {
    // A ZCAN function, "unplug" for the box's cable, "accept_after" for a transmit accepted on
    // try `value`, "bus_off" for the channel going bus-off, or "limit_transmit" for the next
    // `calls` transmits (0: every later one) taking `value` frames at most.
    std::string_view call;
    std::string_view key;  // narrows the rule ("" = every call)
    unsigned value;
    unsigned calls = 0;
};

struct Cell {
    std::string_view name;
    std::vector<Fault> faults;
    When when;
    // "{kind}: {message}" of the error that ends the run, or empty when it ends with `exit_code`.
    // {w} is the vendor word, {label} the channel label, {s4} the name of status 4, {detail} the
    // channel error text ZLG appends to a refused transmit.
    std::string_view error;
    int exit_code;
    Release release;
    std::string_view release_failure = {};
    bool device_kept_open = false;  // the driver refused ZCAN_CloseDevice
    // Set: while relaying the host sends a 1 KB datagram (16 frames) instead of one ANO frame, and
    // this many of its frames reach the bus, each once and in order.
    std::optional<std::size_t> long_datagram_frames = {};
};

// The 1 KB datagram: 16 frames of 64 bytes, no two alike.
std::vector<std::uint8_t> long_datagram() {
    std::vector<std::uint8_t> datagram(1024);
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        datagram[i] = static_cast<std::uint8_t>(i ^ (i / 64));
    }
    return datagram;
}

const std::string_view kTimeout =
    "等待 0x790 上的 切换到 USB module_id=1 握手应答超时；期望 AB 80 01 FB";
const std::string_view kRefusedSend = "{w}发送失败 id=0x791: 已发送 0/1{detail}";

// What both vendors share.
std::vector<Cell> common_cells() {
    return {
        {"device open gives a null handle",
         {{"ZCAN_OpenDevice", "", 0}},
         When::before_run,
         "AdapterOpenError: {open_failure}",
         0,
         Release::none},
        {"device offline at open",
         {{"ZCAN_IsDeviceOnLine", "", 3}},
         When::before_run,
         "AdapterOpenError: {w}设备离线 {label}",
         0,
         Release::none},
        {"on-line query fails at open",
         {{"ZCAN_IsDeviceOnLine", "", 0}},
         When::before_run,
         "AdapterOpenError: 查询{w}设备在线状态失败 {label}",
         0,
         Release::none},
        {"on-line query answers STATUS_OK",
         {{"ZCAN_IsDeviceOnLine", "", 1}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"on-line query answers 4",
         {{"ZCAN_IsDeviceOnLine", "", 4}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"device information unreadable",
         {{"ZCAN_GetDeviceInf", "", 0}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"channel set-up gives a null handle",
         {{"ZCAN_InitCAN", "", 0}},
         When::before_run,
         "AdapterOpenError: 初始化{w}通道失败 {label}",
         0,
         Release::none},
        {"channel start fails",
         {{"ZCAN_StartCAN", "", 0}},
         When::before_run,
         "AdapterOpenError: 启动{w}通道失败 {label}: STATUS_ERR",
         0,
         Release::none},
        {"channel start answers STATUS_ONLINE",
         {{"ZCAN_StartCAN", "", 2}},
         When::before_run,
         "AdapterOpenError: 启动{w}通道失败 {label}: STATUS_ONLINE",
         0,
         Release::none},
        {"channel start answers 4",
         {{"ZCAN_StartCAN", "", 4}},
         When::before_run,
         "AdapterOpenError: 启动{w}通道失败 {label}: {s4}",
         0,
         Release::none},
        {"channel start answers 7",
         {{"ZCAN_StartCAN", "", 7}},
         When::before_run,
         "AdapterOpenError: 启动{w}通道失败 {label}: status=7",
         0,
         Release::none},
        {"receive buffer not cleared at the pairing",
         {{"ZCAN_ClearBuffer", "", 0}},
         When::before_run,
         "TransportError: 清空{w}接收缓冲区失败: STATUS_ERR",
         0,
         Release::failed,
         "清空{w}接收缓冲区失败: STATUS_ERR"},
        {"pairing request never accepted",
         {{"ZCAN_TransmitFD", "", 0}},
         When::before_run,
         "TransportError: {w}发送失败 id=0x791: 已发送 0/1{detail}",
         0,
         Release::failed,
         kRefusedSend},
        {"no answer ever received",
         {{"ZCAN_ReceiveFD", "", 0}},
         When::before_run,
         "TransportError: 等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB",
         0,
         Release::failed,
         kTimeout},

        {"transmit refused while relaying",
         {{"ZCAN_TransmitFD", "", 0}},
         When::relaying,
         "TransportError: {w}发送失败 id=0x791: 已发送 0/1{detail}",
         0,
         Release::failed,
         kRefusedSend},
        {"transmit accepted on the third try",
         {{"accept_after", "", 3}},
         When::relaying,
         "",
         0,
         Release::confirmed},
        {"datagram taken 5 frames, then the rest",
         {{"limit_transmit", "", 5, 1}},
         When::relaying,
         "",
         0,
         Release::confirmed,
         {},
         false,
         16},
        {"datagram taken 3 frames a call",
         {{"limit_transmit", "", 3, 0}},
         When::relaying,
         "",
         0,
         Release::confirmed,
         {},
         false,
         16},
        {"datagram taken after refusals, part by part",
         {{"limit_transmit", "", 0, 3}, {"limit_transmit", "", 7, 1}, {"limit_transmit", "", 0, 2}},
         When::relaying,
         "",
         0,
         Release::confirmed,
         {},
         false,
         16},
        {"datagram not taken at all",
         {{"limit_transmit", "", 0, 0}},
         When::relaying,
         "TransportError: {w}发送失败 id=0x791: 已发送 0/16{detail}",
         0,
         Release::failed,
         kRefusedSend,
         false,
         0},
        {"datagram taken 5 frames, then refused",
         {{"limit_transmit", "", 5, 1}, {"limit_transmit", "", 0, 0}},
         When::relaying,
         "TransportError: {w}发送失败 id=0x791: 已发送 5/16{detail}",
         0,
         Release::failed,
         kRefusedSend,
         false,
         5},
        {"transmit refused at the stop",
         {{"ZCAN_TransmitFD", "", 0}},
         When::at_stop,
         "",
         RELEASE_UNCONFIRMED_EXIT_CODE,
         Release::failed,
         kRefusedSend},
        {"receive fails from the start line on",
         {{"ZCAN_ReceiveFD", "", 0}},
         When::quiet,
         "",
         RELEASE_UNCONFIRMED_EXIT_CODE,
         Release::failed,
         kTimeout},
        {"receive claims two records and fills none",
         {{"ZCAN_ReceiveFD", "", 2}},
         When::quiet,
         "",
         RELEASE_UNCONFIRMED_EXIT_CODE,
         Release::failed,
         kTimeout},
        {"receive buffer not cleared at the stop",
         {{"ZCAN_ClearBuffer", "", 0}},
         When::at_stop,
         "",
         RELEASE_UNCONFIRMED_EXIT_CODE,
         Release::failed,
         "清空{w}接收缓冲区失败: STATUS_ERR"},
        {"device reported offline while quiet",
         {{"ZCAN_IsDeviceOnLine", "", 3}},
         When::quiet,
         "TransportError: {w}设备离线 {label}",
         0,
         Release::confirmed},
        {"on-line query fails while quiet",
         {{"ZCAN_IsDeviceOnLine", "", 0}},
         When::quiet,
         "TransportError: 查询{w}设备在线状态失败 {label}",
         0,
         Release::confirmed},
        {"box unplugged while quiet",
         {{"unplug", "", 0}},
         When::quiet,
         "TransportError: {w}设备离线 {label}",
         0,
         Release::failed,
         kRefusedSend},
        {"channel bus-off while quiet",
         {{"bus_off", "", 0}},
         When::quiet,
         "TransportError: {w}通道总线关闭 {label}",
         0,
         Release::failed,
         kRefusedSend},
        {"channel reset fails at the close",
         {{"ZCAN_ResetCAN", "", 0}},
         When::at_stop,
         "",
         0,
         Release::confirmed},
        {"device close fails",
         {{"ZCAN_CloseDevice", "", 0}},
         When::at_stop,
         "",
         0,
         Release::confirmed,
         {},
         true},
    };
}

std::vector<Cell> zlg_cells() {
    return {
        {"nominal bit rate refused",
         {{"ZCAN_SetValue", "0/canfd_abit_baud_rate", 0}},
         When::before_run,
         "AdapterOpenError: 设置周立功参数失败 0/canfd_abit_baud_rate=1000000: STATUS_ERR",
         0,
         Release::none},
        {"data bit rate refused with 4",
         {{"ZCAN_SetValue", "0/canfd_dbit_baud_rate", 4}},
         When::before_run,
         "AdapterOpenError: 设置周立功参数失败 0/canfd_dbit_baud_rate=5000000: STATUS_UNSUPPORTED",
         0,
         Release::none},
        {"resistance key refused",
         {{"ZCAN_SetValue", "0/initenal_resistance", 0}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"echo key refused",
         {{"ZCAN_SetValue", "0/set_device_tx_echo", 0}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"merge key refused",
         {{"ZCAN_SetValue", "0/set_device_recv_merge", 0}},
         When::before_run,
         "",
         0,
         Release::confirmed},
        {"transmit refused, channel error unreadable",
         {{"ZCAN_TransmitFD", "", 0}, {"ZCAN_ReadChannelErrInfo", "", 0}},
         When::relaying,
         "TransportError: 周立功发送失败 id=0x791: 已发送 0/1",
         0,
         Release::failed,
         "周立功发送失败 id=0x791: 已发送 0/1"},
    };
}

std::vector<Cell> cx_cells() {
    return {
        {"nominal bit rate refused",
         {{"ZCAN_SetAbitBaud", "", 0}},
         When::before_run,
         "AdapterOpenError: 调用创芯 ZCAN_SetAbitBaud 失败: STATUS_ERR",
         0,
         Release::none},
        {"data bit rate refused with 4",
         {{"ZCAN_SetDbitBaud", "", 4}},
         When::before_run,
         "AdapterOpenError: 调用创芯 ZCAN_SetDbitBaud 失败: status=4",
         0,
         Release::none},
        {"CAN FD standard refused",
         {{"ZCAN_SetCANFDStandard", "", 0}},
         When::before_run,
         "AdapterOpenError: 调用创芯 ZCAN_SetCANFDStandard 失败: STATUS_ERR",
         0,
         Release::none},
        {"resistance refused",
         {{"ZCAN_SetResistanceEnable", "", 0}},
         When::before_run,
         "",
         0,
         Release::confirmed},
    };
}

struct Vendor {
    std::string_view key;  // "zlg", "cx"
    const zcan::ZcanVendor& zcan;
    const char* sim_dir;
    std::string_view status4;
    std::string_view detail;  // what a refused transmit appends
    std::string_view functions;
    std::string_view optional_functions;
    std::string_view library_file;
};

// The channel error code of the runs has the bus-off bit (0x20) among others.
const Vendor kVendors[] = {
    {"zlg", zcan::kZlg, TALO_SIM_ZLG_DIR, "STATUS_UNSUPPORTED",
     "; 通道错误码=0x12345678；周立功通道总线关闭 USBCANFD_200U:0:0", TALO_ZLG_FUNCTIONS,
     TALO_ZLG_OPTIONAL, "zlgcan.dll"},
    {"cx", zcan::kChuangxin, TALO_SIM_CX_DIR, "status=4", "；创芯通道总线关闭 USBCANFD_200U:0:0",
     TALO_CX_FUNCTIONS, TALO_CX_OPTIONAL, "ControlCANFD.dll"},
};

constexpr std::string_view kLabel = "USBCANFD_200U:0:0";
constexpr unsigned kChannelError = 0x12345678;

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The box's control functions, from the library instance the adapters load.
class Box {
public:
    explicit Box(const Vendor& vendor) : Box(vendor, vendor.sim_dir) {}
    // The box of the library in `dir`, as the adapters load it from there.
    Box(const Vendor& vendor, const std::string& dir)
        : dll_(zcan::load_zcan_library(vendor.zcan, std::filesystem::path(dir))) {}

    template <typename Function>
    Function get(const char* name) const {
        void* symbol = dll_.library->symbol(name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("virtual box lacks ") + name);
        }
        return std::bit_cast<Function>(symbol);
    }

    void apply(const Fault& fault) const {
        if (fault.call == "unplug") {
            unplug(0);
        } else if (fault.call == "accept_after") {
            accept_after(fault.value);
        } else if (fault.call == "bus_off") {
            set_bus_off(0, 0);
        } else if (fault.call == "limit_transmit") {
            limit_transmit(fault.value, fault.calls);
        } else {
            set_result_for(std::string(fault.call).c_str(), std::string(fault.key).c_str(),
                           fault.value);
        }
    }

    // The payloads of the 64-byte frames that reached the module's bus, joined in order.
    std::vector<std::uint8_t> full_frame_bytes() const {
        std::vector<std::uint8_t> bytes;
        talo_sim_frame frame{};
        for (std::size_t i = 0; transmitted(i, &frame) == 1; ++i) {
            if (frame.len == 64) {
                bytes.insert(bytes.end(), std::begin(frame.data), std::end(frame.data));
            }
        }
        return bytes;
    }

    // Requests to go back to USB that reached the module's bus.
    int release_requests() const {
        int requests = 0;
        talo_sim_frame frame{};
        for (std::size_t i = 0; transmitted(i, &frame) == 1; ++i) {
            requests += frame.can_id == 0x791 && frame.len == 4 && frame.data[0] == 0xAB &&
                        frame.data[1] == 0x00 && frame.data[3] == 0xFB;
        }
        return requests;
    }

    const zcan::ZcanLibrary& dll_;
    decltype(&talo_sim_reset) reset = get<decltype(reset)>("talo_sim_reset");
    decltype(&talo_sim_set_result_for) set_result_for =
        get<decltype(set_result_for)>("talo_sim_set_result_for");
    decltype(&talo_sim_accept_transmit_after) accept_after =
        get<decltype(accept_after)>("talo_sim_accept_transmit_after");
    decltype(&talo_sim_limit_transmit) limit_transmit =
        get<decltype(limit_transmit)>("talo_sim_limit_transmit");
    decltype(&talo_sim_set_last_error) set_last_error =
        get<decltype(set_last_error)>("talo_sim_set_last_error");
    decltype(&talo_sim_set_channel_error) set_channel_error =
        get<decltype(set_channel_error)>("talo_sim_set_channel_error");
    decltype(&talo_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(set_telemetry_hz)>("talo_sim_set_telemetry_hz");
    decltype(&talo_sim_unplug) unplug = get<decltype(unplug)>("talo_sim_unplug");
    decltype(&talo_sim_set_bus_off) set_bus_off =
        get<decltype(set_bus_off)>("talo_sim_set_bus_off");
    decltype(&talo_sim_module_on_canfd) module_on_canfd =
        get<decltype(module_on_canfd)>("talo_sim_module_on_canfd");
    decltype(&talo_sim_open_devices) open_devices =
        get<decltype(open_devices)>("talo_sim_open_devices");
    decltype(&talo_sim_open_channels) open_channels =
        get<decltype(open_channels)>("talo_sim_open_channels");
    decltype(&talo_sim_transmitted) transmitted =
        get<decltype(transmitted)>("talo_sim_transmitted");
    decltype(&talo_sim_call_count) call_count = get<decltype(call_count)>("talo_sim_call_count");
};

// The window's settings for the vendor's first channel, on a free local port, with a shorter
// wait for handshake answers so that a silent module costs little. Without resuming: a failure
// ends the run, which is what the matrix looks at (waiting for the box has tests of its own).
UdpBridgeConfig window_config(const Vendor& vendor, std::string_view lib_dir) {
    auto config = build_bridge_config(BridgeSettings{.adapter = std::string(vendor.key)});
    config.reconnect = false;
    config.udp_bind_host = "127.0.0.1";
    config.udp_bind_port = 0;
    config.verbose = false;
    config.handshake_timeout_ms = 100;
    (config.bus.*vendor.zcan.lib_dir) = std::filesystem::path(lib_dir);
    return config;
}

std::string expected_text(std::string_view pattern, const Vendor& vendor, const Box& box) {
    std::string text(pattern);
    text =
        replaced(text, "{open_failure}",
                 "打开{w}设备失败 {label} (device_type=41, device_index=0, dll=" + box.dll_.path +
                     ")\nWindows LastError=5: " + platform::error_text(5) + "\n" +
                     std::string(vendor.zcan.advice_line));
    text = replaced(text, "{w}", vendor.zcan.word);
    text = replaced(text, "{label}", kLabel);
    text = replaced(text, "{s4}", vendor.status4);
    return replaced(text, "{detail}", vendor.detail);
}

const char* when_text(When when) {
    switch (when) {
        case When::before_run:
            return "from the open";
        case When::relaying:
            return "while relaying";
        case When::quiet:
            return "while quiet";
        case When::at_stop:
            return "at the stop";
    }
    return "";
}

// With TALO_FAULT_MATRIX_REPORT naming a file, one table row per cell with what the run did.
void report(const std::string& family, std::string_view cell, When when, const RunOutcome& outcome,
            std::string_view release, std::string_view left_open) {
    const char* path = std::getenv("TALO_FAULT_MATRIX_REPORT");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string ending = outcome.exit_code ? "exit " + std::to_string(*outcome.exit_code)
                                           : "`" + outcome.error + "`";
    for (auto at = ending.find('\n'); at != std::string::npos; at = ending.find('\n', at)) {
        ending.replace(at, 1, "<br>");
    }
    std::ofstream(path, std::ios::app)
        << "| " << family << " | " << cell << " | " << when_text(when) << " | " << ending << " | "
        << release << " | " << left_open << " |\n";
}

std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const auto& line : lines) {
        text << "\n    " << line;
    }
    return text.str();
}

bool logged(const RunOutcome& outcome, const std::string& line) {
    return std::find(outcome.log.begin(), outcome.log.end(), line) != outcome.log.end();
}

// How the switch back to USB went, as seen from outside the run.
std::string release_seen(const RunOutcome& outcome, int requests, bool module_on_canfd) {
    constexpr std::string_view kFailed = "切回 USB 调试通道失败: ";
    for (const auto& line : outcome.log) {
        if (line.starts_with(kFailed)) {
            return "failed: " + line.substr(kFailed.size());
        }
    }
    if (requests == 0) {
        return "not asked";
    }
    return module_on_canfd ? "asked, module still on CAN FD" : "confirmed";
}

void run_cell(const Vendor& vendor, const Cell& cell) {
    SCOPED_TRACE(std::string(vendor.key) + ": " + std::string(cell.name));
    const Box box(vendor);
    box.reset();
    box.set_telemetry_hz(0);  // quiet receives, so that the on-line query is asked
    box.set_last_error(5);
    box.set_channel_error(kChannelError);
    if (cell.when == When::before_run) {
        for (const auto& fault : cell.faults) {
            box.apply(fault);
        }
    }

    RunOutcome outcome;
    {
        RunProbe run(window_config(vendor, vendor.sim_dir));
        if (cell.when != When::before_run) {
            const auto bridge = run.wait_until_relaying(10s);
            ASSERT_TRUE(bridge.has_value());
            for (const auto& fault : cell.faults) {
                box.apply(fault);
            }
            if (cell.when == When::relaying) {
                run.send_to_bridge(
                    cell.long_datagram_frames
                        ? long_datagram()
                        : std::vector<std::uint8_t>{0xAB, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0xA9, 0x02},
                    *bridge);
            }
            // Time for a datagram to be relayed, for the once-a-second on-line query, and for a
            // bus-off to be seen in two of the state checks the run makes once a second.
            if (cell.when == When::relaying || cell.when == When::quiet) {
                run.wait_for_end(cell.error.empty() ? 300ms : 5000ms);
            }
        }
        outcome = run.finish();
    }

    const std::string trace = "log:" + joined(outcome.log);
    if (cell.error.empty()) {
        EXPECT_EQ(outcome.error, "") << trace;
        EXPECT_EQ(outcome.exit_code, cell.exit_code) << trace;
    } else {
        EXPECT_EQ(outcome.error, expected_text(cell.error, vendor, box)) << trace;
    }

    const std::string release_line =
        "切回 USB 调试通道失败: " + expected_text(cell.release_failure, vendor, box);
    switch (cell.release) {
        case Release::none:
            EXPECT_EQ(box.release_requests(), 0) << trace;
            EXPECT_FALSE(logged(outcome, release_line)) << trace;
            break;
        case Release::confirmed:
            EXPECT_GE(box.release_requests(), 1) << trace;
            EXPECT_EQ(box.module_on_canfd(0, 0), 0) << trace;
            break;
        case Release::failed:
            EXPECT_TRUE(logged(outcome, release_line)) << "wanted: " << release_line << "\n"
                                                       << trace;
            break;
    }
    if (cell.long_datagram_frames) {
        const auto datagram = long_datagram();
        EXPECT_EQ(box.full_frame_bytes(),
                  std::vector<std::uint8_t>(
                      datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(
                                                               *cell.long_datagram_frames * 64)))
            << trace;
    }
    EXPECT_EQ(box.open_channels(), 0U) << trace;
    EXPECT_EQ(box.open_devices(), cell.device_kept_open ? 1U : 0U) << trace;
    report(std::string(vendor.key), cell.name, cell.when, outcome,
           release_seen(outcome, box.release_requests(), box.module_on_canfd(0, 0) != 0),
           std::to_string(box.open_devices()) + " / " + std::to_string(box.open_channels()));
    box.reset();
}

TEST(ZcanFaultMatrix, EveryFailingCallEndsTheRunCleanly) {
    for (const auto& vendor : kVendors) {
        auto cells = common_cells();
        const auto own = vendor.key == "zlg" ? zlg_cells() : cx_cells();
        cells.insert(cells.end(), own.begin(), own.end());
        for (const auto& cell : cells) {
            run_cell(vendor, cell);
        }
    }
}

// A library that lacks one of the functions the vendor needs is refused at the open, naming the
// function, before anything is opened or sent.
TEST(ZcanFaultMatrix, EveryMissingExportFailsTheOpen) {
    for (const auto& vendor : kVendors) {
        const Box box(vendor);
        box.reset();
        std::istringstream functions{std::string(vendor.functions)};
        for (std::string function; std::getline(functions, function, ',');) {
            SCOPED_TRACE(std::string(vendor.key) + " without " + function);
            const std::string dir = std::string(TALO_FAULT_DIR) + "/" + std::string(vendor.key) +
                                    "-without-" + function;
            RunProbe run(window_config(vendor, dir));
            const auto outcome = run.finish();
            EXPECT_THAT(outcome.error,
                        ::testing::StartsWith("AdapterOpenError: 加载" +
                                              std::string(vendor.zcan.word) + " DLL 失败 "));
            std::string ending = "-without-" + function;
            ending.append("/").append(vendor.library_file).append(": 缺少函数 ").append(function);
            EXPECT_THAT(outcome.error, ::testing::EndsWith(ending));
            EXPECT_EQ(box.open_devices(), 0U);
            EXPECT_EQ(box.release_requests(), 0);
        }
    }
}

// A library without a function the adapter can do without opens and works; only a bus-off goes
// unreported, by the state check and by a refused transmit alike.
TEST(ZcanFaultMatrix, MissingOptionalExportOnlyLosesTheBusOffReport) {
    for (const auto& vendor : kVendors) {
        std::istringstream functions{std::string(vendor.optional_functions)};
        for (std::string function; std::getline(functions, function, ',');) {
            SCOPED_TRACE(std::string(vendor.key) + " without " + function);
            const std::string dir = std::string(TALO_FAULT_DIR) + "/" + std::string(vendor.key) +
                                    "-without-" + function;
            const Box box(vendor, dir);
            box.reset();
            box.set_telemetry_hz(0);
            const auto adapter = create_adapter(std::string(vendor.key));
            auto bus = window_config(vendor, dir).bus;
            bus.tx_timeout_ms = 0;
            const auto opened = std::chrono::steady_clock::now();
            adapter->open(bus);
            box.set_bus_off(0, 0);

            // The open's on-line query, then two of the state check's: a bus-off that could be
            // read would have lasted a second by then.
            while (box.call_count("ZCAN_IsDeviceOnLine") < 3 &&
                   std::chrono::steady_clock::now() - opened < 10s) {
                EXPECT_NO_THROW(adapter->check_bus_state());
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_EQ(box.call_count("ZCAN_IsDeviceOnLine"), 3U);

            try {
                adapter->send_fd(CanFdFrame(0x791, {1}));
                ADD_FAILURE() << "the refused transmit did not throw";
            } catch (const TransportError& error) {
                EXPECT_EQ(std::string(error.what()),
                          std::string(vendor.zcan.word) + "发送失败 id=0x791: 已发送 0/1");
            }
            adapter->close();
            EXPECT_EQ(box.open_devices(), 0U);
            box.reset();
        }
    }
}

}  // namespace
}  // namespace talo
