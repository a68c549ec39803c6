/*
 * Picks the ZCAN or PCAN scanner from an adapter name and turns a found box into one line of user
 * text. The caller's handler and stop token are handed straight on, so callbacks and cancellation
 * happen inside the chosen scanner. Nothing is kept between calls.
 */
#include "adapters/box_scan.hpp"

#include "adapters/pcan_box_scan.hpp"
#include "adapters/zcan_box_scan.hpp"
#include "common/ascii_text.hpp"
#include "transport/errors.hpp"

namespace talo {

namespace {

std::string use_text(FoundBox::Use use) {
    switch (use) {
        case FoundBox::Use::available:
            return "可用";
        case FoundBox::Use::occupied:
            return "已被其它程序占用";
        case FoundBox::Use::pcan_view:
            return "PCAN-View 正在使用";
        case FoundBox::Use::unavailable:
            return "不可用";
        case FoundBox::Use::unknown:
            // Leaves the switch, so `unknown` and a value outside the enumeration share the final
            // return.
            break;
    }
    return "状态未知";
}

}  // namespace

std::vector<FoundBox> scan_boxes(const std::string& adapter, const BusConfig& bus,
                                 const FoundBoxHandler& on_found, const std::stop_token& stop) {
    // Lowercased for matching only, so "ZLG" equals "zlg"; the error text below keeps the caller's
    // spelling.
    const std::string key = ascii_lower(adapter);
    if (key == "zlg" || key == "zlgcan") {
        return zcan::scan_boxes(zcan::kZlg, bus.zlg_lib_dir, on_found, stop);
    }
    if (key == "cx" || key == "chuangxin" || key == "controlcanfd") {
        return zcan::scan_boxes(zcan::kChuangxin, bus.cx_lib_dir, on_found, stop);
    }
    if (key == "pcan") {
        return pcan::scan_attached(on_found, stop);
    }
    throw AdapterOpenError("不支持的 CAN 盒类型: " + adapter);
}

std::string found_box_line(const FoundBox& box) {
    if (box.adapter == "pcan") {
        std::string line = "PCAN " + box.channel;
        if (!box.device_name.empty()) {
            line += " " + box.device_name;
        }
        if (!box.serial.empty()) {
            line += " 设备 ID " + box.serial;
        }
        return line + " " + use_text(box.use);
    }
    // Whatever is neither "pcan" nor "cx" gets the ZLG label, so another adapter family would need
    // its own case here.
    const std::string word = box.adapter == "cx" ? "创芯" : "周立功";
    return word + " " + box.model + " 索引 " + std::to_string(box.device_index) + " 序列号 " +
           box.serial + " 通道数 " + std::to_string(box.channel_count);
}

}  // namespace talo
