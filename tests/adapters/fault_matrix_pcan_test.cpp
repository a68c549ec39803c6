// Every PCAN-Basic call the PCAN adapter makes, made to fail in the virtual PCAN-Basic, in whole
// bridge runs with the window's settings: during the open, during the start-up handshake, while
// relaying and at the stop. For each cell: how the run ends, with its exact text; whether the
// switch back to USB was asked for and how it went; and that no channel is left initialised.
//
// The adapter never calls CAN_Reset. It reads CAN_GetStatus in the state check the bridge makes
// about once a second while relaying, and after a refused write to tell whether the controller
// is bus-off; a lost device also shows as failing reads and writes, which the cells below cover.
// A quiet run sleeps on the receive event and reads only when it is signalled, so a failing read
// is met when a frame arrives or in the switch back to USB.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/pcan_adapter.hpp"
#include "adapters/pcan_sim.hpp"
#include "adapters/run_probe.hpp"
#include "bridge/bridge_run.hpp"
#include "frontend/settings.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/process_info.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using namespace std::chrono_literals;
using testing::PcanSim;
using testing::RunOutcome;
using testing::RunProbe;
using testing::ScopedEnvironment;

// When a cell's fault is put in place: before the run, or once the start line is logged and then
// a host datagram follows, a module frame arrives, nothing happens, or the run is stopped.
enum class When { before_run, relaying, frame_arrives, quiet, at_stop };
enum class Release { none, confirmed, failed };

struct Fault {
    std::string_view call;
    int parameter;  // CAN_GetValue / CAN_SetValue only
    unsigned status;
};

struct Cell {
    std::string_view name;
    std::vector<Fault> faults;
    When when;
    std::string_view error;  // "{kind}: {message}", or empty when the run ends with exit_code
    int exit_code;
    Release release;
    std::string_view release_failure = {};
    bool echo = false;               // the bus opened with receive_own_messages
    bool channel_kept_open = false;  // the library refused CAN_Uninitialize
};

constexpr int kAny = TALO_PCAN_SIM_ANY_PARAMETER;
constexpr int kReceiveEvent = 0x03;
constexpr int kAllowEcho = 0x2C;
const std::string_view kTimeout =
    "等待 0x790 上的 切换到 USB module_id=1 握手应答超时；期望 AB 80 01 FB";

const Cell kCells[] = {
    {"initialise: hardware in use",
     {{"CAN_InitializeFD", kAny, 0x400}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: The hardware is already in use by a net "
     "(0x400)",
     0,
     Release::none},
    {"initialise: no driver",
     {{"CAN_InitializeFD", kAny, 0x200}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: The driver is not loaded (0x200)",
     0,
     Release::none},
    {"initialise: bit rate refused",
     {{"CAN_InitializeFD", kAny, 0x8000}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: A parameter value is invalid (0x8000)",
     0,
     Release::none},
    {"initialise fails and its status has no text",
     {{"CAN_InitializeFD", kAny, 0x400}, {"CAN_GetErrorText", kAny, 0x8000}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: PCAN-Basic 状态 0x400",
     0,
     Release::none},
    {"echo refused",
     {{"CAN_SetValue", kAllowEcho, 0x4000}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: A parameter is not allowed here (0x4000)",
     0,
     Release::none,
     {},
     true},
    {"receive event refused",
     {{"CAN_GetValue", kReceiveEvent, 0x4000}},
     When::before_run,
     "AdapterOpenError: 打开 PCAN 通道失败 PCAN_USBBUS1: A parameter is not allowed here (0x4000)",
     0,
     Release::none},
    {"pairing request refused",
     {{"CAN_WriteFD", kAny, 0x20000}},
     When::before_run,
     "TransportError: PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)",
     0,
     Release::failed,
     "PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)"},
    {"read fails at the pairing",
     {{"CAN_ReadFD", kAny, 0x10}},
     When::before_run,
     "TransportError: PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)",
     0,
     Release::failed,
     "PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)"},

    {"write refused while relaying",
     {{"CAN_WriteFD", kAny, 0x20000}},
     When::relaying,
     "TransportError: PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)",
     0,
     Release::failed,
     "PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)"},
    {"write refused on a bus-off channel while relaying",
     {{"CAN_WriteFD", kAny, 0x20000}, {"CAN_GetStatus", kAny, 0x10}},
     When::relaying,
     "TransportError: PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)"
     "；PCAN 总线关闭 PCAN_USBBUS1",
     0,
     Release::failed,
     "PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)"
     "；PCAN 总线关闭 PCAN_USBBUS1"},
    {"transmit queue stays full while relaying",
     {{"CAN_WriteFD", kAny, 0x80}},
     When::relaying,
     "TransportError: PCAN 发送失败 id=0x791: The transmit queue is full (0x80)",
     0,
     Release::failed,
     "PCAN 发送失败 id=0x791: The transmit queue is full (0x80)"},
    {"read fails when a frame arrives",
     {{"CAN_ReadFD", kAny, 0x10}},
     When::frame_arrives,
     "TransportError: PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)",
     0,
     Release::failed,
     "PCAN 接收失败: Bus error: the CAN controller is bus-off (0x10)"},
    {"controller bus-off while quiet",
     {{"CAN_GetStatus", kAny, 0x10}},
     When::quiet,
     "TransportError: PCAN 总线关闭 PCAN_USBBUS1",
     0,
     Release::confirmed},
    {"device lost while quiet",
     {{"CAN_GetStatus", kAny, 0x1400}},
     When::quiet,
     "TransportError: PCAN 设备离线 PCAN_USBBUS1: The hardware handle is invalid (0x1400)",
     0,
     Release::confirmed},
    {"write refused at the stop",
     {{"CAN_WriteFD", kAny, 0x20000}},
     When::at_stop,
     "",
     RELEASE_UNCONFIRMED_EXIT_CODE,
     Release::failed,
     "PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)"},
    {"read comes back empty from the start line on",
     {{"CAN_ReadFD", kAny, 0x20}},
     When::quiet,
     "",
     RELEASE_UNCONFIRMED_EXIT_CODE,
     Release::failed,
     kTimeout},
    {"shutdown fails",
     {{"CAN_Uninitialize", kAny, 0x1400}},
     When::at_stop,
     "RuntimeError: The hardware handle is invalid (0x1400)",
     0,
     Release::confirmed,
     {},
     false,
     true},
};

const char* when_text(When when) {
    switch (when) {
        case When::before_run:
            return "from the open";
        case When::relaying:
            return "while relaying";
        case When::frame_arrives:
            return "when a frame arrives";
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

int release_requests(const PcanSim& sim) {
    const auto written = sim.transmitted();
    return static_cast<int>(std::count_if(written.begin(), written.end(), [](const auto& m) {
        return m.id == 0x791 && m.dlc == 4 && m.data[0] == 0xAB && m.data[1] == 0x00 &&
               m.data[3] == 0xFB;
    }));
}

// The window's settings, on a free local port, with a shorter wait for handshake answers.
// Without resuming: a failure ends the run, which is what the matrix looks at (waiting for the
// box has tests of its own).
UdpBridgeConfig window_config(bool echo) {
    auto config = build_bridge_config(BridgeSettings{.adapter = "pcan"});
    config.reconnect = false;
    config.udp_bind_host = "127.0.0.1";
    config.udp_bind_port = 0;
    config.verbose = false;
    config.handshake_timeout_ms = 100;
    config.bus.receive_own_messages = echo;
    return config;
}

void run_cell(const PcanSim& sim, const Cell& cell) {
    SCOPED_TRACE(std::string(cell.name));
    sim.reset();
    sim.set_telemetry_hz(0);
    const auto apply = [&] {
        for (const auto& fault : cell.faults) {
            sim.fail(std::string(fault.call).c_str(), fault.status, 0, fault.parameter);
        }
    };
    if (cell.when == When::before_run) {
        apply();
    }

    RunOutcome outcome;
    {
        RunProbe run(window_config(cell.echo));
        if (cell.when != When::before_run) {
            const auto bridge = run.wait_until_relaying(10s);
            ASSERT_TRUE(bridge.has_value());
            apply();
            if (cell.when == When::relaying) {
                run.send_to_bridge({0xAB, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0xA9, 0x02}, *bridge);
            }
            if (cell.when == When::frame_arrives) {
                // The pump sleeps on the receive event until something arrives.
                ASSERT_TRUE(sim.arrive(0x790, 0x04, 8));
            }
            // Long enough for a bus-off to be seen in two of the once-a-second state checks.
            if (cell.when != When::at_stop) {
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
        EXPECT_EQ(outcome.error, cell.error) << trace;
    }
    const std::string release_line = "切回 USB 调试通道失败: " + std::string(cell.release_failure);
    switch (cell.release) {
        case Release::none:
            EXPECT_EQ(release_requests(sim), 0) << trace;
            break;
        case Release::confirmed:
            EXPECT_GE(release_requests(sim), 1) << trace;
            EXPECT_EQ(sim.module_on_canfd(testing::kUsbBus1), 0) << trace;
            break;
        case Release::failed:
            EXPECT_TRUE(logged(outcome, release_line)) << "wanted: " << release_line << "\n"
                                                       << trace;
            break;
    }
    EXPECT_EQ(sim.open_channels(), cell.channel_kept_open ? 1U : 0U) << trace;
    report(
        "pcan", cell.name, cell.when, outcome,
        release_seen(outcome, release_requests(sim), sim.module_on_canfd(testing::kUsbBus1) != 0),
        std::to_string(sim.open_channels()));
    sim.reset();
}

TEST(PcanFaultMatrix, EveryFailingCallEndsTheRunCleanly) {
    const PcanSim sim;
    for (const auto& cell : kCells) {
        run_cell(sim, cell);
    }
}

// A PCAN-Basic that lacks one of the functions the adapter binds reads as no PCAN-Basic at all.
TEST(PcanFaultMatrix, EveryMissingExportFailsTheOpen) {
    const PcanSim sim;
    sim.reset();
    std::istringstream functions{std::string(TALO_PCAN_FUNCTIONS)};
    for (std::string function; std::getline(functions, function, ',');) {
        SCOPED_TRACE("without " + function);
        const std::string file =
            std::string(TALO_FAULT_DIR) + "/pcan-without-" + function + "/libpcanbasic.so";
        // The variant loads and lacks that one function only, so the refusal below is the
        // adapter's.
        const auto variant = platform::DynamicLibrary::load(platform::path_from_utf8(file));
        EXPECT_EQ(variant->symbol(function.c_str()), nullptr);
        EXPECT_NE(variant->symbol("talo_pcan_sim_reset"), nullptr);
        const ScopedEnvironment library("TALO_CANFD_PCAN_LIB", file);
        RunProbe run(window_config(false));
        const auto outcome = run.finish();
        EXPECT_EQ(outcome.error, "AdapterOpenError: PCAN 适配器需要安装 PCAN-Basic");
        EXPECT_EQ(sim.open_channels(), 0U);
        EXPECT_EQ(release_requests(sim), 0);
    }
}

// A PCAN-Basic without a function the adapter can do without opens and works; only the bus
// state goes unreported, by the state check and by a refused write alike.
TEST(PcanFaultMatrix, MissingOptionalExportOnlyLosesTheBusStateReport) {
    std::istringstream functions{std::string(TALO_PCAN_OPTIONAL)};
    for (std::string function; std::getline(functions, function, ',');) {
        SCOPED_TRACE("without " + function);
        const std::string file =
            std::string(TALO_FAULT_DIR) + "/pcan-without-" + function + "/libpcanbasic.so";
        const ScopedEnvironment library("TALO_CANFD_PCAN_LIB", file);
        // The same instance the adapter loads, for its control functions.
        const auto variant = platform::DynamicLibrary::load(platform::path_from_utf8(file));
        const auto reset =
            std::bit_cast<decltype(&talo_pcan_sim_reset)>(variant->symbol("talo_pcan_sim_reset"));
        const auto set_result = std::bit_cast<decltype(&talo_pcan_sim_set_result)>(
            variant->symbol("talo_pcan_sim_set_result"));
        ASSERT_TRUE(reset != nullptr && set_result != nullptr);
        reset();

        PcanAdapter adapter;
        auto config = PcanSim::config();
        config.tx_timeout_ms = 0;
        adapter.open(config);
        const auto opened = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - opened < 1500ms) {
            EXPECT_NO_THROW(adapter.check_bus_state());
            std::this_thread::sleep_for(1ms);
        }
        set_result("CAN_WriteFD", kAny, 0x10, 0);
        try {
            adapter.send_fd(CanFdFrame(0x791, {1}));
            ADD_FAILURE() << "the refused write did not throw";
        } catch (const TransportError& error) {
            // The write's own status still tells.
            EXPECT_EQ(std::string(error.what()),
                      "PCAN 发送失败 id=0x791: Bus error: the CAN controller is bus-off (0x10)"
                      "；PCAN 总线关闭 PCAN_USBBUS1");
        }
        set_result("CAN_WriteFD", kAny, 0x20000, 0);
        try {
            adapter.send_fd(CanFdFrame(0x791, {1}));
            ADD_FAILURE() << "the refused write did not throw";
        } catch (const TransportError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "PCAN 发送失败 id=0x791: The data, function or action is invalid (0x20000)");
        }
        adapter.close();
        reset();
    }
}

}  // namespace
}  // namespace talo
