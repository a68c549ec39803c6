// The console program: one bridge run on the main thread, its log on standard output.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapters/box_scan.hpp"
#include "adapters/registry.hpp"
#include "bridge/bridge_run.hpp"
#include "bridge/shutdown_monitor.hpp"
#include "common/build_info.hpp"
#include "frontend/bitrate_options.hpp"
#include "frontend/console_log_writer.hpp"
#include "frontend/crash_notice.hpp"
#include "frontend/diagnostic_report.hpp"
#include "frontend/settings.hpp"
#include "platform/command_line.hpp"
#include "platform/crash_dump.hpp"
#include "platform/process_info.hpp"
#include "transport/error_description.hpp"

namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageError = 2;

struct Options {
    talo::BridgeSettings settings;
    std::string bitrate{talo::BITRATE_OPTIONS.front().label};
    std::optional<std::string> channel;
    std::optional<std::string> zlg_lib_dir;
    std::optional<std::string> cx_lib_dir;
    std::optional<std::string> bind_host;
    std::optional<std::string> peer_host;
    std::optional<std::string> record;
    std::optional<std::string> report;
    bool no_release_usb = false;
    bool no_startup_handshake = false;
    bool handshake_only = false;
    bool reconnect = false;
    bool quiet = false;
    bool list_adapters = false;
    bool list_channels = false;
    bool test_open = false;
    bool scan = false;
};

// Standard output and standard error, each written by a writer of its own, so that a console
// that blocks (a selection in its window, a pipe nobody reads) never holds the bridge.
class Console {
public:
    using Clock = talo::ConsoleLogWriter::Clock;

    void print(std::string line) { out_.post(std::move(line)); }

    // The lines on standard error come at the end of the program. The lines of standard output
    // go first, so that a console showing both keeps their order, unless standard output is
    // still blocked after half the end's time: the rest is the error line's.
    void print_error(std::string line) {
        out_.wait_written(end_started() + talo::ConsoleLogWriter::DRAIN_TIME / 2);
        err_.post(std::move(line));
    }

    // Each line of a text such as CLI11 writes (every line ended by a line break).
    void print_text(std::string_view text, bool to_error) {
        while (!text.empty()) {
            const auto end = text.find('\n');
            std::string line(text.substr(0, end));
            if (to_error) {
                print_error(std::move(line));
            } else {
                print(std::move(line));
            }
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }

    // Waits until both streams have taken every line, at most the writer's drain time from the
    // first line on standard error or this call. False when a stream is still blocked then.
    bool finish() {
        const auto deadline = end_started() + talo::ConsoleLogWriter::DRAIN_TIME;
        const bool errors_written = err_.finish(deadline);
        const bool output_written = out_.finish(deadline);
        return errors_written && output_written;
    }

private:
    Clock::time_point end_started() {
        if (!end_started_) {
            end_started_ = Clock::now();
        }
        return *end_started_;
    }

    talo::ConsoleLogWriter out_{stdout};
    talo::ConsoleLogWriter err_{stderr};
    std::optional<Clock::time_point> end_started_;
};

void add_options(CLI::App& app, Options& options) {
    auto& settings = options.settings;
    app.add_option("--adapter", settings.adapter, "CAN 盒类型: zlg, cx, pcan")
        ->capture_default_str();
    app.add_option("--channel-index", settings.channel_index,
                   "CANFD 通道，按型号: 200U 0-1，100U、MINI 0，400U 0-3，800U、800H 0-7；PCAN "
                   "0-15 (PCAN_USBBUS1-16)")
        ->capture_default_str();
    app.add_option("--model", settings.device_model,
                   "周立功型号: USBCANFD-200U, USBCANFD-100U, USBCANFD-400U, USBCANFD-800U, "
                   "USBCANFD-800H, USBCANFD-MINI (创芯固定为 USBCANFD-200U)")
        ->capture_default_str();
    app.add_option("--device-index", settings.device_index, "设备索引: 0-7")->capture_default_str();
    app.add_option("--serial", settings.serial,
                   "按序列号打开 CAN 盒：先试设备索引，再试该型号的其它索引");
    app.add_option("--bitrate", options.bitrate,
                   "CANFD 速率: \"1M + 5M\", \"1M + 4M\", \"1M + 2M\", \"1M + 1M\"")
        ->capture_default_str();
    app.add_option("--module-id", settings.module_id, "模组 ID: 1-127")->capture_default_str();
    app.add_option("--bind-port", settings.udp_bind_port, "桥接转发端口")->capture_default_str();
    app.add_option("--peer-port", settings.udp_peer_port, "Vantorel 接收端口")
        ->capture_default_str();
    app.add_option("--channel", options.channel, "总线通道文本，原样使用");
    app.add_option("--zlg-lib-dir", options.zlg_lib_dir, "zlgcan.dll 所在目录");
    app.add_option("--cx-lib-dir", options.cx_lib_dir, "ControlCANFD.dll 所在目录");
    app.add_option("--bind-host", options.bind_host,
                   "桥接绑定地址 (默认 127.0.0.1；--peer-host 为空或不是 127.0.0.1 时为 0.0.0.0)");
    app.add_option("--peer-host", options.peer_host,
                   "上位机地址 (默认 127.0.0.1；空文本表示从发送方学习)");
    app.add_option("--record", options.record,
                   "把收发的 CANFD 帧和 UDP 数据报录制到 pcapng 文件 (Wireshark 可打开)");
    app.add_option("--report", options.report,
                   "把诊断报告（版本、系统、设置、驱动、CAN 盒信息）写入文件后退出，不运行桥接");
    app.add_flag("--no-release-usb", options.no_release_usb, "停止时不切回 USB");
    app.add_flag("--no-startup-handshake", options.no_startup_handshake, "启动时不握手");
    app.add_flag("--handshake-only", options.handshake_only, "只握手，不桥接");
    app.add_flag("--reconnect", options.reconnect,
                 "断开后自动重连：CAN 盒掉线、总线关闭或模组无应答时不退出，每秒重新打开并配对");
    app.add_flag("--quiet", options.quiet, "不输出日志");
    app.add_flag("--list-adapters", options.list_adapters, "列出支持的 CAN 盒类型");
    app.add_flag("--list-channels", options.list_channels, "列出 --adapter 的通道");
    app.add_flag("--test-open", options.test_open, "打开配置的通道，输出能力后关闭");
    app.add_flag("--scan", options.scan,
                 "查找 --adapter 的 CAN 盒：每行一个，含型号、索引、序列号和通道数");
}

// The configuration of the run: the window's settings, then the console's changes.
talo::UdpBridgeConfig build_config(const Options& options, Console& console) {
    auto settings = options.settings;
    const talo::BitrateOption& bitrate = talo::bitrate_option(options.bitrate);
    settings.nominal_bitrate = bitrate.nominal_bitrate;
    settings.data_bitrate = bitrate.data_bitrate;

    auto config = talo::build_bridge_config(settings);
    if (!settings.serial.empty() && config.bus.adapter == "pcan") {
        throw std::invalid_argument(
            "--serial 只用于周立功和创芯的 CAN 盒；PCAN 请用 --channel-index 选择通道");
    }
    if (options.channel) {
        config.bus.channel = *options.channel;
    }
    if (options.zlg_lib_dir) {
        config.bus.zlg_lib_dir = talo::platform::path_from_utf8(*options.zlg_lib_dir);
    }
    if (options.cx_lib_dir) {
        config.bus.cx_lib_dir = talo::platform::path_from_utf8(*options.cx_lib_dir);
    }
    // Empty texts keep their meanings: bind every interface, learn the peer from senders.
    if (options.bind_host) {
        if (!options.bind_host->empty()) {
            talo::detail::validate_ipv4_host("--bind-host", *options.bind_host);
        }
        config.udp_bind_host = *options.bind_host;
    }
    if (options.peer_host) {
        if (!options.peer_host->empty()) {
            talo::detail::validate_ipv4_host("--peer-host", *options.peer_host);
        }
        config.udp_peer_host = options.peer_host->empty() ? std::nullopt : options.peer_host;
    }
    if (options.record) {
        config.record_path = talo::platform::path_from_utf8(*options.record);
    }
    config.release_usb_on_exit = !options.no_release_usb;
    config.startup_handshake = !options.no_startup_handshake;
    config.handshake_only = options.handshake_only;
    config.reconnect = options.reconnect;  // the console never waits unless asked to
    config.verbose = !options.quiet;
    if (!options.quiet) {
        config.log_handler = [&console](const std::string& line) { console.print(line); };
    }
    return config;
}

std::string yes_no(bool value) {
    return value ? "true" : "false";
}

void print_capabilities(Console& console, const talo::AdapterCapabilities& caps) {
    const auto print = [&console](std::string line) { console.print(std::move(line)); };
    print("supports_can_fd=" + yes_no(caps.supports_can_fd));
    print("max_dlc=" + std::to_string(caps.max_dlc));
    print("can_set_bitrate=" + yes_no(caps.can_set_bitrate));
    print("can_set_data_bitrate=" + yes_no(caps.can_set_data_bitrate));
    print("supports_hw_timestamp=" + yes_no(caps.supports_hw_timestamp));
    print("supports_listen_only=" + yes_no(caps.supports_listen_only));
    print("driver_name=" + caps.driver_name);
    print("driver_version=" + caps.driver_version.value_or(""));
    print("channel_serial=" + caps.channel_serial.value_or(""));
    print("vendor=" + caps.vendor);
}

// Writes the diagnostic report of the settings given: the box is opened for a moment and closed
// again, nothing runs.
int write_report(Console& console, const Options& options, const talo::UdpBridgeConfig& config) {
    const auto path = talo::platform::path_from_utf8(*options.report);
    auto settings = options.settings;
    const talo::BitrateOption& bitrate = talo::bitrate_option(options.bitrate);
    settings.nominal_bitrate = bitrate.nominal_bitrate;
    settings.data_bitrate = bitrate.data_bitrate;
    settings.reconnect = options.reconnect;  // the console waits for nothing unless asked to
    talo::ReportInput input{.program = "talo-canfd-bridge-cli",
                            .version_line = talo::version_line(),
                            .settings = settings,
                            .config = config};
    talo::write_report_file(path, talo::report_text(input));
    if (!options.quiet) {
        console.print("诊断报告已保存到 " + *options.report);
    }
    return 0;
}

int run_tool(Console& console, const Options& options, const talo::UdpBridgeConfig& config) {
    if (options.report) {
        return write_report(console, options, config);
    }
    if (options.list_adapters) {
        for (const auto& name : talo::supported_adapters()) {
            console.print(name);
        }
        return 0;
    }
    if (options.list_channels) {
        for (const auto& channel : talo::enumerate_channels(config.bus.adapter)) {
            std::string line = channel.channel + "\t" + channel.description;
            if (channel.serial) {
                line += "\t" + *channel.serial;
            }
            console.print(std::move(line));
        }
        return 0;
    }
    if (options.scan) {
        const auto boxes = talo::scan_boxes(config.bus.adapter, config.bus);
        for (const auto& box : boxes) {
            console.print(talo::found_box_line(box));
        }
        if (boxes.empty()) {
            console.print(std::string(talo::NO_BOX_FOUND));
        }
        return 0;
    }
    if (options.test_open) {
        print_capabilities(console, talo::test_adapter_open(config.bus));
        return 0;
    }
    // A crash of an earlier run (its module may still be on CAN FD) is named before this run.
    if (!options.quiet) {
        if (auto notice = talo::take_crash_notice()) {
            console.print(std::move(*notice));
        }
    }
    // The end of a Windows session (logoff, shutdown) stops the run and waits for its teardown.
    const talo::detail::SessionEndStop session_end;
    return talo::run_udp_bridge(config);
}

int run_cli(Console& console, int argc, char** argv) {
    CLI::App app{"TALO CANFD/UDP 桥接，控制台版：在主线程运行一次桥接，日志输出到标准输出。",
                 "talo-canfd-bridge-cli"};
    app.set_version_flag("--version", talo::version_line());
    Options options;
    add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The help, the version and usage errors reach the console as the log lines do.
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(error, out, err);
        console.print_text(out.str(), false);
        console.print_text(err.str(), true);
        return code == 0 ? 0 : kUsageError;
    }

    talo::UdpBridgeConfig config;
    try {
        config = build_config(options, console);
    } catch (const std::invalid_argument& error) {
        console.print_error(error.what());
        return kUsageError;
    }

    try {
        const int code = run_tool(console, options, config);
        if (code == talo::RELEASE_UNCONFIRMED_EXIT_CODE) {
            console.print_error(
                "警告：模块未确认切回 USB 调试通道，可能仍停留在 CANFD 调试通道；"
                "请重新启动桥接并停止，或给模块重新上电。");
        }
        return code;
    } catch (...) {
        console.print_error("错误：" + talo::describe_error(std::current_exception()));
        return kRunFailed;
    }
}

int run_program(Console& console, int argc, char** argv) {
    try {
        // UTF-8 arguments: on Windows argv holds the ANSI code page, which loses Chinese names.
        talo::platform::Utf8Arguments arguments(argc, argv);
        return run_cli(console, arguments.argc(), arguments.argv());
    } catch (...) {
        console.print_error("错误：无法启动桥接");
        return kRunFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Windows: a crash leaves a minidump that the next start names.
    talo::platform::install_crash_handler();
    try {
        Console console;
        const int code = run_program(console, argc, argv);
        if (!console.finish()) {
            // A stream that stays blocked: the C library's exit would flush it and wait with it.
            std::_Exit(code);
        }
        return code;
    } catch (...) {
        std::fputs("错误：无法启动桥接\n", stderr);
        return kRunFailed;
    }
}
