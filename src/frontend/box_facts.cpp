/*
 * Collects the driver, box and PCAN channel facts of a report as rows of label and text.
 * `box_sections` picks the path by adapter name: the ZCAN vendors share one path that loads the
 * library and then opens the box for a moment, while PCAN only queries its library. Failures to
 * load or open are caught where they happen and become rows, so the rows gathered before them stay
 * in the report.
 */
#include "frontend/box_facts.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <string>

#include "adapters/dll_paths.hpp"
#include "adapters/pcan_channels.hpp"
#include "adapters/pcan_library.hpp"
#include "adapters/zcan_box_scan.hpp"
#include "adapters/zcan_channel.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zcan_open_diagnostics.hpp"
#include "adapters/zcan_records.hpp"
#include "adapters/zcan_vendor.hpp"
#include "common/ascii_text.hpp"
#include "frontend/library_image.hpp"
#include "platform/process_info.hpp"
#include "transport/error_description.hpp"

namespace talo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNone = "无";

std::string yes_no(bool value) {
    return value ? "是" : "否";
}

// To be called inside a catch block only: it describes the exception being handled at that moment.
std::string error_text() {
    return describe_error(std::current_exception());
}

// A size or version that could not be read becomes a placeholder text, so the section has the same
// three rows for each file.
void add_library_file(ReportSection& section, const fs::path& file) {
    const LibraryFileFacts facts = library_file_facts(file);
    section.add("库文件大小", facts.size ? std::to_string(*facts.size) + " 字节" : "未知");
    section.add("机器类型", facts.machine);
    section.add("文件版本", facts.version.value_or(std::string(kNone)));
}

// The ZCAN library's search, the library it loads, or why it does not; null when it does not.
const zcan::ZcanLibrary* zcan_driver(const zcan::ZcanVendor& vendor, const BusConfig& bus,
                                     ReportSection& section) {
    // `vendor.lib_dir` is a pointer to a member of BusConfig, so one function reads the library
    // directory setting of whichever vendor is passed.
    const auto location = resolve_runtime_dll_dir(bus.*vendor.lib_dir, vendor.relative_dir,
                                                  vendor.library_file, vendor.env_var);
    int n = 0;
    for (const auto& directory : location.searched) {
        const fs::path candidate = directory / fs::path(vendor.library_file);
        std::error_code error;
        // The overload with an error code does not throw for a path that cannot be queried; such a
        // path is listed as not found. This matters because the loop stands outside the try block
        // below.
        const bool found = fs::exists(candidate, error);
        section.add("查找 " + std::to_string(++n),
                    platform::path_to_utf8(candidate) + (found ? "（存在）" : "（不存在）"));
    }
    // The search rows are already in the section, so a failed load still shows where the library
    // was looked for.
    try {
        const zcan::ZcanLibrary& dll = zcan::load_zcan_library(vendor, bus.*vendor.lib_dir);
        section.add("已加载", dll.path);
        add_library_file(section, platform::path_from_utf8(dll.path));
        // Points at the library object that the loader returned by reference; the caller does not
        // own it.
        return &dll;
    } catch (...) {
        section.add("加载失败", error_text());
        return nullptr;
    }
}

void add_device_info(ReportSection& section, const zcan::ZCAN_DEVICE_INFO& info) {
    section.add("型号", std::string(trim_ascii_space(zcan::decode_c_string(info.str_hw_Type))));
    section.add("序列号", zcan::reported_serial(info));
    section.add("通道数", std::to_string(info.can_Num));
    section.add("硬件版本", zcan::version(info.hw_Version));
    section.add("固件版本", zcan::version(info.fw_Version));
    section.add("驱动版本", zcan::version(info.dr_Version));
    section.add("接口版本", zcan::version(info.in_Version));
}

// A short open of the configured box: its device information, then closed at once.
void zcan_box(const zcan::ZcanVendor& vendor, const zcan::ZcanLibrary& dll, const BusConfig& bus,
              ReportSection& section) {
    try {
        const zcan::ZcanChannelSpec spec = zcan::parse_channel_spec(vendor, bus);
        section.add("打开", spec.label());
        // The first try uses the configured index, even when a serial is given.
        std::optional<zcan::OpenedDevice> opened =
            zcan::open_and_read(dll, spec.device_type, spec.device_index);
        // Without a serial a failed open is final. With one it is not, because the box of that
        // serial may be at another index, so the search below still runs.
        if (!opened && !bus.device_serial) {
            section.add("打开失败", zcan::open_device_error(vendor, spec, dll.path,
                                                            platform::last_error(), false));
            return;
        }
        if (bus.device_serial) {
            // The result of the first try is handed on, and the device it returns replaces it. The
            // index row then shows where the box was found, which may differ from the configured
            // index.
            opened = zcan::open_by_serial(dll, spec, *bus.device_serial, opened);
            section.add("设备索引", std::to_string(opened->index));
        }
        // Closed before the information rows are written, since they need only `opened->info` and
        // not the handle.
        dll.fn.ZCAN_CloseDevice(opened->handle);
        if (opened->info) {
            add_device_info(section, *opened->info);
        } else {
            section.add("设备信息", "读取失败");
        }
    } catch (...) {
        section.add("打开失败", error_text());
    }
}

void pcan_driver_and_box(const BusConfig& bus, ReportSection& driver, ReportSection& box) {
    // A variable that is set but empty counts as not set, and the row then names the system's
    // library search.
    const auto variable = platform::environment_variable("TALO_CANFD_PCAN_LIB");
    driver.add("查找 1", variable && !variable->empty() ? *variable + "（TALO_CANFD_PCAN_LIB）"
                                                        : "PCANBasic.dll（系统的库搜索）");
    // Declared outside the try block so that the library can be used after it. Past the catch it
    // is not null, because a failed load returns there.
    const pcan::Library* library = nullptr;
    try {
        library = &pcan::require_library();
    } catch (...) {
        driver.add("加载失败", error_text());
        return;
    }
    const fs::path& path = library->file->path();
    driver.add("已加载", platform::path_to_utf8(path));
    // A bare file name left to the system's search does not tell which file was loaded, so size,
    // machine type and version are read only for an absolute path.
    if (path.is_absolute()) {
        add_library_file(driver, path);
    }
    std::array<char, 256> version{};
    // The buffer starts as all zeros and only 255 of its 256 bytes are offered, so the text ends
    // in a zero even when the library fills all it was given. The version is asked of the library
    // itself, so no channel is named.
    const pcan::Status status = library->fn.CAN_GetValue(pcan::PCAN_NONEBUS, pcan::PCAN_API_VERSION,
                                                         version.data(), version.size() - 1);
    box.add("API 版本", status == pcan::PCAN_ERROR_OK
                            ? std::string(version.data())
                            : "未知：" + pcan::error_text(*library, status));
    box.add("通道", bus.channel);
}

// The channels PCAN-Basic reports attached, whichever adapter the settings name.
ReportSection pcan_channels_section() {
    ReportSection section{"PCAN 通道"};
    // Has its own try block, so a machine without PCAN-Basic gets one row here while the report of
    // another adapter is unaffected.
    try {
        const auto attached = pcan::attached_channels(pcan::require_library());
        section.add("已连接通道数", std::to_string(attached.size()));
        for (const auto& channel : attached) {
            section.add(channel.channel, channel.device_name + " 设备 ID " +
                                             std::to_string(channel.info.device_id) + " 状态 " +
                                             std::to_string(channel.info.channel_condition));
        }
    } catch (...) {
        section.add("PCAN-Basic", "未加载：" + error_text());
    }
    return section;
}

}  // namespace

// Reads only the values passed in, so it can be used while a run holds the box.
ReportSection capabilities_section(const AdapterCapabilities& capabilities) {
    ReportSection section{"CAN 盒"};
    section.add("来源", "运行中的适配器（不另行打开）");
    section.add("厂商", capabilities.vendor);
    section.add("驱动", capabilities.driver_name);
    section.add("驱动版本", capabilities.driver_version.value_or(std::string(kNone)));
    section.add("序列号", capabilities.channel_serial.value_or(std::string(kNone)));
    section.add("CAN FD", yes_no(capabilities.supports_can_fd));
    section.add("最大 DLC", std::to_string(capabilities.max_dlc));
    section.add("硬件时间戳", yes_no(capabilities.supports_hw_timestamp));
    section.add("只听模式", yes_no(capabilities.supports_listen_only));
    return section;
}

std::vector<ReportSection> box_sections(const BusConfig& bus,
                                        const std::optional<AdapterCapabilities>& running) {
    ReportSection driver{"驱动"};
    ReportSection box{"CAN 盒"};
    box.add("来源", "短暂打开后立即关闭");
    if (bus.adapter == "zlg" || bus.adapter == "cx") {
        const zcan::ZcanVendor& vendor = bus.adapter == "zlg" ? zcan::kZlg : zcan::kChuangxin;
        const zcan::ZcanLibrary* dll = zcan_driver(vendor, bus, driver);
        // The library is loaded and described in either case, but the box is opened only when no
        // run holds it.
        if (!running && dll != nullptr) {
            zcan_box(vendor, *dll, bus, box);
        }
    } else if (bus.adapter == "pcan") {
        // This path opens no channel. During a run its box rows are discarded, as the capabilities
        // take their place in the result.
        pcan_driver_and_box(bus, driver, box);
    } else {
        // An unknown adapter name becomes a row as well, and the PCAN channels are still listed
        // after it.
        driver.add("加载失败", "不支持的 CAN 盒类型: " + bus.adapter);
    }
    return {driver, running ? capabilities_section(*running) : box, pcan_channels_section()};
}

}  // namespace talo
