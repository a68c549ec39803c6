/*
 * Collects what is known about the program, the machine, the setup, the box and the run into
 * titled sections, and renders them as one text. report_text calls report_sections, which runs one
 * builder per section in a fixed order, and then appends the end of the log itself. Nothing is
 * kept between calls, so a report describes the moment it is made, apart from what the caller
 * gathered beforehand in ReportInput. Saving is a separate step: write_report_file takes finished
 * text whose lines end in a bare "\n" and converts the line ends.
 */
#include "frontend/diagnostic_report.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "frontend/box_facts.hpp"
#include "platform/crash_dump.hpp"
#include "platform/device_query.hpp"
#include "platform/os_version.hpp"
#include "platform/process_info.hpp"
#include "platform/whole_file.hpp"
#include "transport/bus_state.hpp"

namespace talo {

namespace {

constexpr std::string_view kNone = "无";

std::string yes_no(bool value) {
    return value ? "是" : "否";
}

// Only an absent value becomes 无; a string that is present but empty comes out empty.
std::string or_none(const std::optional<std::string>& text) {
    return text ? *text : std::string(kNone);
}

std::string path_or_none(const std::optional<std::filesystem::path>& path) {
    return path ? platform::path_to_utf8(*path) : std::string(kNone);
}

// "2027-01-01 08:30:05" in local time.
std::string local_time_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    const std::tm* converted = std::localtime(&now);
    // std::localtime returns null for a time it cannot convert, and otherwise a pointer to storage
    // that later calls may reuse, hence the check and the copy.
    if (converted != nullptr) {
        local = *converted;
    }
    char text[32] = {};
    // A date with a four-digit year takes 19 characters and a terminator, which fits the 32 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

ReportSection program_section(const ReportInput& input) {
    ReportSection section{"程序"};
    section.add("程序", input.program);
    section.add("版本", input.version_line);
    section.add("生成时间", local_time_now());
    return section;
}

ReportSection system_section() {
    ReportSection section{"系统"};
    section.add("操作系统", platform::os_version_text());
    return section;
}

// The label of the settings' bit rates ("1M + 5M"), or the two rates where no option has them.
std::string rate_text(const BridgeSettings& settings) {
    // Both rates must match the same option. A pair found in none is printed as the plain numbers:
    // 800000 and 3000000 give "800000 + 3000000".
    for (const auto& option : BITRATE_OPTIONS) {
        if (option.nominal_bitrate == settings.nominal_bitrate &&
            option.data_bitrate == settings.data_bitrate) {
            return std::string(option.label);
        }
    }
    return std::to_string(settings.nominal_bitrate) + " + " + std::to_string(settings.data_bitrate);
}

// Some labels, such as 模组 ID and 桥接转发端口, appear here and again in config_section; the section
// title is what tells the two values apart, so a difference between settings and configuration
// shows up.
ReportSection settings_section(const ReportInput& input) {
    const BridgeSettings& settings = input.settings;
    ReportSection section{"设置"};
    section.add("CAN 盒类型", settings.adapter);
    section.add("型号", settings.device_model);
    section.add("设备索引", std::to_string(settings.device_index));
    section.add("序列号", settings.serial.empty() ? std::string(kNone) : settings.serial);
    section.add("CANFD 通道", std::to_string(settings.channel_index));
    section.add("CANFD 速率", rate_text(settings));
    section.add("模组 ID", std::to_string(settings.module_id));
    section.add("桥接转发端口", std::to_string(settings.udp_bind_port));
    section.add("Vantorel 接收端口", std::to_string(settings.udp_peer_port));
    section.add("自动重连", yes_no(settings.reconnect));
    return section;
}

ReportSection config_section(const UdpBridgeConfig& config) {
    const BusConfig& bus = config.bus;
    ReportSection section{"配置"};
    section.add("适配器", bus.adapter);
    section.add("总线通道", bus.channel);
    section.add("仲裁域速率", std::to_string(bus.nominal_bitrate));
    section.add("数据域速率", std::to_string(bus.data_bitrate));
    section.add("按序列号打开", or_none(bus.device_serial));
    section.add("zlgcan.dll 目录", path_or_none(bus.zlg_lib_dir));
    section.add("ControlCANFD.dll 目录", path_or_none(bus.cx_lib_dir));
    section.add("模组 ID", std::to_string(config.module_id));
    section.add("绑定地址", udp_bind_host_for(config));
    section.add("桥接转发端口", std::to_string(config.udp_bind_port));
    section.add("上位机地址", config.udp_peer_host.value_or("（从发送方学习）"));
    // An absent port reads 无, while a port set to 0 would still be printed as "0".
    section.add("Vantorel 接收端口",
                config.udp_peer_port ? std::to_string(*config.udp_peer_port) : std::string(kNone));
    section.add("启动握手", yes_no(config.startup_handshake));
    section.add("停止时切回 USB", yes_no(config.release_usb_on_exit));
    section.add("只握手", yes_no(config.handshake_only));
    section.add("自动重连", yes_no(config.reconnect));
    section.add("录制文件", path_or_none(config.record_path));
    return section;
}

ReportSection windows_devices_section(const ReportInput& input) {
    ReportSection section{"Windows 设备"};
    // A list that is present but empty counts as an answer: it reports 0 devices and starts no new
    // query. Only an absent list leads to the query, which then blocks this call.
    const auto devices =
        input.windows_devices ? *input.windows_devices : platform::detect_windows_canfd_devices();
    section.add("设备数", std::to_string(devices.size()));
    int n = 0;
    for (const auto& device : devices) {
        section.add("设备 " + std::to_string(++n), device);
    }
    return section;
}

// With no default label, a compiler can warn when an enumerator is added and not handled here.
// unknown, and a value outside the enumerators, reach the return after the switch.
std::string_view vantorel_text(VantorelReceiver receiver) {
    switch (receiver) {
        case VantorelReceiver::receiving:
            return "在接收";
        case VantorelReceiver::nobody:
            return "无人接收";
        case VantorelReceiver::unknown:
            break;
    }
    return "未知";
}

// Running and status are independent, which gives four cases: neither, a run without a status yet,
// the last status of a run that has ended, and a run with its current status. The first two return
// early with a shorter section.
ReportSection status_section(const ReportInput& input) {
    ReportSection section{"运行状态"};
    if (!input.running && !input.status) {
        section.add("状态", "无运行");
        return section;
    }
    section.add("状态", input.running ? "运行中" : "已停止（最近一次的状态）");
    // Without a status this point is reached only while something runs, since the check above has
    // already returned for neither. The dereference below relies on this return.
    if (!input.status) {
        section.add("总线状态", "尚无");
        return section;
    }
    const BridgeStatus& status = *input.status;
    const std::string counters = bus_error_counters(status.bus);
    section.add("总线状态", bus_state_name(status.bus.kind));
    section.add("错误计数", counters.empty() ? std::string(kNone) : counters);
    char load[32] = {};
    // The doubled percent sign prints one: a load of 12.5 becomes "12.5%". snprintf cuts a longer
    // text to the buffer and still terminates it.
    std::snprintf(load, sizeof load, "%.1f%%", status.bus_load_percent);
    section.add("总线负载", load);
    section.add("CAN 接收/秒", std::to_string(status.can_rx_per_second));
    section.add("CAN 发送/秒", std::to_string(status.can_tx_per_second));
    section.add("UDP 接收/秒", std::to_string(status.udp_rx_per_second));
    section.add("UDP 发送/秒", std::to_string(status.udp_tx_per_second));
    section.add("错误帧", std::to_string(status.can_error_frames));
    section.add("丢弃的数据报", std::to_string(status.datagrams_dropped));
    section.add("Vantorel 接收", std::string(vantorel_text(status.vantorel)));
    // When the time is absent the whole line is left out, instead of reading 无 as other absent
    // values do.
    if (status.seconds_since_vantorel) {
        char seconds[32] = {};
        std::snprintf(seconds, sizeof seconds, "%.1f", *status.seconds_since_vantorel);
        section.add("距上次 Vantorel 数据报（秒）", seconds);
    }
    section.add("无人接收时发送的数据报", std::to_string(status.datagrams_unreceived));
    section.add("来自其它发送方的数据报", std::to_string(status.datagrams_from_others));
    return section;
}

ReportSection crash_section() {
    ReportSection section{"崩溃转储"};
    const auto dumps = platform::crash_dumps(platform::crash_dump_folder());
    // Taking the last element as the newest relies on crash_dumps listing the dumps from oldest to
    // newest.
    section.add("最新", dumps.empty() ? std::string(kNone) : platform::path_to_utf8(dumps.back()));
    return section;
}

}  // namespace

std::vector<ReportSection> report_sections(const ReportInput& input) {
    // The order in this list is the order in the report. The box, device, run and crash sections
    // follow through push_back, so moving a call moves its section.
    std::vector<ReportSection> sections{program_section(input), system_section(),
                                        settings_section(input), config_section(input.config)};
    for (auto& section : box_sections(input.config.bus, input.running)) {
        sections.push_back(std::move(section));
    }
    sections.push_back(windows_devices_section(input));
    sections.push_back(status_section(input));
    sections.push_back(crash_section());
    // This section exists only when the caller names a recording folder. The log is not added
    // here, so a caller that uses the sections directly does not get it.
    if (input.recording_folder) {
        ReportSection recording{"录制"};
        recording.add("录制文件夹", platform::path_to_utf8(*input.recording_folder));
        sections.push_back(std::move(recording));
    }
    return sections;
}

std::string report_text(const ReportInput& input) {
    std::string text = "TALO CANFD/UDP 桥接 诊断报告\n";
    for (const auto& section : report_sections(input)) {
        text += "\n[";
        text += section.title;
        text += "]\n";
        for (const auto& [key, value] : section.lines) {
            text += key + ": " + value + "\n";
        }
    }
    // A log that is present but empty still gets its heading and a count of 0; only an absent log
    // leaves the part out.
    if (input.log_lines) {
        const auto& lines = *input.log_lines;
        const std::size_t first =
            lines.size() > REPORT_LOG_LINES ? lines.size() - REPORT_LOG_LINES : 0;
        text += "\n[日志]\n";
        // Counts the lines printed below, not those handed in: 2000 for a log of 2500.
        text += "行数: " + std::to_string(lines.size() - first) + "\n";
        for (std::size_t i = first; i < lines.size(); ++i) {
            text += lines[i] + "\n";
        }
    }
    return text;
}

void write_report_file(const std::filesystem::path& path, const std::string& text) {
    std::string bytes = "\xEF\xBB\xBF";
    const std::string_view line_end = platform::text_line_end();
    // The 3 is for the byte order mark, and the sixteenth leaves room for longer line ends: 1600
    // bytes of text reserve 1703. It is only an estimate; with shorter lines the string grows as
    // usual.
    bytes.reserve(text.size() + text.size() / 16 + 3);
    // Going byte by byte does not split characters, because no multi-byte UTF-8 sequence contains
    // the byte of "\n". Text that already had "\r\n" would get a second "\r" where the line end is
    // "\r\n".
    for (const char c : text) {
        if (c == '\n') {
            bytes += line_end;
        } else {
            bytes += c;
        }
    }
    try {
        platform::write_whole_file(path, bytes);
    } catch (const std::system_error& error) {
        // Only system errors are reworded, std::filesystem::filesystem_error among them; other
        // exceptions pass through unchanged. The path is tidied by its text alone, without asking
        // the disk: "logs/../report.txt" is shown as "report.txt".
        throw std::runtime_error("无法保存诊断报告到 " +
                                 platform::path_to_utf8(path.lexically_normal()) + "：" +
                                 error.code().message());
    }
}

}  // namespace talo
