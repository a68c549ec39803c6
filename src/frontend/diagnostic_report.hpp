#pragma once

// The diagnostic report a user sends: what the program is, where it runs, how it is set up, the
// driver and the box it finds, and how the run goes. Both programs write it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "frontend/report_section.hpp"
#include "frontend/settings.hpp"
#include "transport/adapter.hpp"

namespace talo {

// How many of the window's log lines a report holds at most: the newest.
inline constexpr std::size_t REPORT_LOG_LINES = 2000;

// What the program hands to the report.
struct ReportInput {
    std::string program;       // "talo-canfd-bridge-cli"
    std::string version_line;  // version_line(): the version, commit, date and compiler
    BridgeSettings settings;   // the window's form or the console's options, bit rates included
    UdpBridgeConfig config;    // the configuration they give
    // A run that holds the box: its adapter's capabilities (no second open) and the latest status
    // it reported (absent before its first). Absent: nothing runs.
    std::optional<AdapterCapabilities> running{};
    std::optional<BridgeStatus> status{};
    // The window: its log lines (the newest REPORT_LOG_LINES kept) and its recording folder.
    std::optional<std::vector<std::string>> log_lines{};
    std::optional<std::filesystem::path> recording_folder{};
    // The devices Windows reports (detect_windows_canfd_devices), when asked for beforehand: the
    // query takes seconds, which the window spends on another thread. Absent: asked now.
    std::optional<std::vector<std::string>> windows_devices{};
};

// The report's sections, in order: "程序", "系统", "设置", "配置", "驱动", "CAN 盒",
// "PCAN 通道", "Windows 设备", "运行状态", "崩溃转储" and, with log lines, "日志". Opens the
// configured box for a moment unless `running` is given.
std::vector<ReportSection> report_sections(const ReportInput& input);

// The report as text, lines ended by "\n": a heading, then each section as "[title]" followed by
// its "key: value" lines, and the log's lines as they are.
std::string report_text(const ReportInput& input);

// Writes `text` to `path` whole or not at all, UTF-8 with a byte order mark, its lines ended as
// "保存日志…" ends them ("\r\n" on Windows). Throws std::runtime_error
// "无法保存诊断报告到 {path}：{the system's reason}" when it cannot; nothing is left behind.
void write_report_file(const std::filesystem::path& path, const std::string& text);

}  // namespace talo
