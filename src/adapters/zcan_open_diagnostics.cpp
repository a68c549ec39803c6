#include "adapters/zcan_open_diagnostics.hpp"

#include <algorithm>

#include "platform/device_query.hpp"
#include "platform/system_error.hpp"

namespace talo::zcan {

namespace {

constexpr std::size_t kDevicesShown = 8;

}  // namespace

bool looks_like_zlg_usbcanfd(std::string_view text) {
    constexpr std::string_view kModels[] = {"USBCANFD_100U", "USBCANFD_MINI", "USBCANFD_200U"};
    const std::string key = upper_underscored(text);
    return std::any_of(std::begin(kModels), std::end(kModels), [&](std::string_view model) {
        return key.find(model) != std::string::npos;
    });
}

std::string format_open_device_error(const ZcanVendor& vendor, const ZcanChannelSpec& spec,
                                     std::string_view dll_path, std::uint32_t last_error,
                                     std::string_view last_error_text,
                                     const std::vector<std::string>& devices) {
    std::vector<std::string> lines;
    lines.push_back("打开" + std::string(vendor.word) + "设备失败 " + spec.label() +
                    " (device_type=" + std::to_string(spec.device_type) +
                    ", device_index=" + std::to_string(spec.device_index) +
                    ", dll=" + std::string(dll_path.empty() ? "unknown" : dll_path) + ")");
    if (last_error != 0) {
        std::string line = "Windows LastError=" + std::to_string(last_error);
        if (!last_error_text.empty()) {
            line += ": " + std::string(last_error_text);
        }
        lines.push_back(std::move(line));
    }
    if (!devices.empty()) {
        std::string line = "Windows 当前检测到的 CAN/USB 相关设备: ";
        const std::size_t shown = std::min(devices.size(), kDevicesShown);
        for (std::size_t i = 0; i < shown; ++i) {
            line += (i == 0 ? "" : "; ") + devices[i];
        }
        lines.push_back(std::move(line));
    }
    if (vendor.hints_zlg_lookalike &&
        std::any_of(devices.begin(), devices.end(),
                    [](const std::string& line) { return looks_like_zlg_usbcanfd(line); })) {
        lines.emplace_back(
            "检测到的设备名像周立功 USBCANFD 系列；如果当前插入的是该设备，请在向导中选择“周立功”，"
            "并选择对应型号（例如 USBCANFD_100U 或 USBCANFD_MINI），不要选择“创芯科技”。");
    }
    lines.emplace_back(vendor.advice_line);

    std::string text;
    for (const auto& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::string open_device_error(const ZcanVendor& vendor, const ZcanChannelSpec& spec,
                              std::string_view dll_path, std::uint32_t last_error,
                              bool list_devices) {
    const std::string last_error_text = last_error == 0 ? "" : platform::error_text(last_error);
    return format_open_device_error(
        vendor, spec, dll_path, last_error, last_error_text,
        list_devices ? platform::detect_windows_canfd_devices() : std::vector<std::string>{});
}

}  // namespace talo::zcan
