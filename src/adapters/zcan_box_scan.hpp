#pragma once

// The scan of one ZCAN vendor's boxes, and the search for a box by its serial.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/box_scan.hpp"
#include "adapters/zcan_channel.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zcan_vendor.hpp"

namespace talo::zcan {

// Opens every (model, index) the vendor offers one at a time (ZLG: each model of
// USB_CANFD_MODELS in order at indices 0 to USB_CANFD_DEVICE_INDICES - 1; Chuangxin: device type
// 41 only), reads the device information and closes the device at once. The stop token is looked
// at before every open.
//
// A box is listed under the model of USB_CANFD_MODELS its hardware-type text names, with that
// model's number; a text that names none is shown as it is (trimmed), an empty one as the label
// of the number it opened under, with that number. Its channel count is the one it reports, or,
// when it reports 0, that of the model it is listed under or opened under. Its firmware reads
// "V1.00".
//
// Each box is listed once, by its serial: the first find is reported through `on_found` at once;
// a later open under the box's own model number that finds it at another index than the first (a
// lenient driver opened it first under another model's number) moves it there and reports it
// again. A device whose information cannot be read is listed under the number and index it
// opened at, with an empty serial, the model's channel count and no firmware, once for each open
// that finds one: without a serial it cannot be told from another. Throws the library's
// AdapterOpenError when it does not load.
std::vector<FoundBox> scan_boxes(const ZcanVendor& vendor,
                                 const std::optional<std::filesystem::path>& lib_dir,
                                 const FoundBoxHandler& on_found, const std::stop_token& stop);

// The boxes a scan found so far, each once by its serial, in the order they were first found,
// as scan_boxes lists them: `add` takes what one open found, with the device-type number it
// opened under, and reports a box new or moved through `on_found`.
class FoundBoxList {
public:
    explicit FoundBoxList(FoundBoxHandler on_found);

    void add(FoundBox box, std::int64_t opened_as);
    std::vector<FoundBox> boxes() const;

private:
    struct Entry {
        FoundBox box;
        std::int64_t opened_as = 0;  // the number of the open that placed it
    };

    void report(const FoundBox& box) const;

    FoundBoxHandler on_found_;
    std::vector<Entry> entries_;
};

// A device an open gave, with its information when it could be read.
struct OpenedDevice {
    DeviceHandle handle = nullptr;
    std::int64_t index = 0;
    std::optional<ZCAN_DEVICE_INFO> info;
};

// The device's information; absent when the driver cannot read it.
std::optional<ZCAN_DEVICE_INFO> read_info(const ZcanLibrary& dll, DeviceHandle device);

// Opens (device_type, index) and reads its information; absent when it does not open, and the
// thread's last error is then the failed open's.
std::optional<OpenedDevice> open_and_read(const ZcanLibrary& dll, std::int64_t device_type,
                                          std::int64_t index);

// The serial a device's information reports, without surrounding blanks.
std::string reported_serial(const ZCAN_DEVICE_INFO& info);

// The device of `serial` among the indices of `spec`'s device type: `configured` first (the open
// of spec's index, read already; absent when that index did not open), then every other index
// from 0 to USB_CANFD_DEVICE_INDICES - 1 in order, each opened, read and closed unless its serial
// matches (trimmed, exactly). Every device that does not match is closed. Throws AdapterOpenError
// "找不到序列号为 {serial} 的 {model}；找到：{boxes}" when none matches, {boxes} each device that
// opened as "索引 {i} 序列号 {s}" ("未知" for one whose information could not be read), joined by
// "、", or "无".
OpenedDevice open_by_serial(const ZcanLibrary& dll, const ZcanChannelSpec& spec,
                            std::string_view serial, std::optional<OpenedDevice> configured);

// "按序列号 {serial} 找到设备：索引 {found}（原索引 {configured}）".
std::string found_by_serial_note(std::string_view serial, std::int64_t found,
                                 std::int64_t configured);

}  // namespace talo::zcan
