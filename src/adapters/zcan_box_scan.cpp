#include "adapters/zcan_box_scan.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii_text.hpp"
#include "models/usb_canfd_models.hpp"
#include "transport/errors.hpp"

namespace talo::zcan {

namespace {

constexpr std::int64_t kChuangxinDeviceType = 41;

// The device types the scan tries, in order.
std::vector<const UsbCanfdModel*> scanned_models(const ZcanVendor& vendor) {
    std::vector<const UsbCanfdModel*> models;
    for (const auto& model : USB_CANFD_MODELS) {
        if (&vendor != &kChuangxin || model.device_type == kChuangxinDeviceType) {
            models.push_back(&model);
        }
    }
    return models;
}

// What one open found, as a scan lists it.
FoundBox found_box(const ZcanVendor& vendor, const UsbCanfdModel& opened_as,
                   const OpenedDevice& opened) {
    FoundBox box;
    box.adapter = &vendor == &kChuangxin ? "cx" : "zlg";
    box.model = std::string(opened_as.label);
    box.device_type = opened_as.device_type;
    box.device_index = opened.index;
    box.channel_count = opened_as.channels;
    if (!opened.info) {
        return box;
    }
    const ZCAN_DEVICE_INFO& info = *opened.info;
    const std::string reported(trim_ascii_space(decode_c_string(info.str_hw_Type)));
    const UsbCanfdModel* model = find_usb_canfd_model(reported);
    if (model != nullptr) {
        box.model = std::string(model->label);
        box.device_type = model->device_type;
    } else if (!reported.empty()) {
        box.model = reported;
    }
    box.serial = reported_serial(info);
    // A count of 0 is none reported: the model's own, where it is known.
    if (info.can_Num != 0) {
        box.channel_count = info.can_Num;
    } else if (model != nullptr) {
        box.channel_count = model->channels;
    }
    box.firmware = version(info.fw_Version);
    return box;
}

std::string model_label(const ZcanChannelSpec& spec) {
    const UsbCanfdModel* model = find_usb_canfd_model(spec.device_type);
    return model != nullptr ? std::string(model->label) : spec.device_type_name;
}

std::string box_text(const OpenedDevice& device) {
    return "索引 " + std::to_string(device.index) + " 序列号 " +
           (device.info ? reported_serial(*device.info) : std::string("未知"));
}

bool has_serial(const OpenedDevice& device, std::string_view serial) {
    return device.info && reported_serial(*device.info) == serial;
}

}  // namespace

FoundBoxList::FoundBoxList(FoundBoxHandler on_found) : on_found_(std::move(on_found)) {}

void FoundBoxList::add(FoundBox box, std::int64_t opened_as) {
    const auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return !box.serial.empty() && entry.box.serial == box.serial;
    });
    if (known == entries_.end()) {
        entries_.push_back(Entry{box, opened_as});
        report(box);
        return;
    }
    // A lenient driver may have opened the box first under another model's number: its own
    // number's index is the one a run opens it at.
    const bool own_number = opened_as == known->box.device_type;
    if (own_number && known->opened_as != known->box.device_type &&
        box.device_index != known->box.device_index) {
        known->box.device_index = box.device_index;
        known->opened_as = opened_as;
        report(known->box);
    } else if (own_number) {
        known->opened_as = opened_as;
    }
}

std::vector<FoundBox> FoundBoxList::boxes() const {
    std::vector<FoundBox> boxes;
    boxes.reserve(entries_.size());
    for (const auto& entry : entries_) {
        boxes.push_back(entry.box);
    }
    return boxes;
}

void FoundBoxList::report(const FoundBox& box) const {
    if (on_found_) {
        on_found_(box);
    }
}

std::vector<FoundBox> scan_boxes(const ZcanVendor& vendor,
                                 const std::optional<std::filesystem::path>& lib_dir,
                                 const FoundBoxHandler& on_found, const std::stop_token& stop) {
    const ZcanLibrary& dll = load_zcan_library(vendor, lib_dir);
    FoundBoxList found(on_found);
    for (const UsbCanfdModel* model : scanned_models(vendor)) {
        for (std::int64_t index = 0; index < USB_CANFD_DEVICE_INDICES; ++index) {
            if (stop.stop_requested()) {
                return found.boxes();
            }
            const auto opened = open_and_read(dll, model->device_type, index);
            if (!opened) {
                continue;
            }
            dll.fn.ZCAN_CloseDevice(opened->handle);
            found.add(found_box(vendor, *model, *opened), model->device_type);
        }
    }
    return found.boxes();
}

std::optional<ZCAN_DEVICE_INFO> read_info(const ZcanLibrary& dll, DeviceHandle device) {
    ZCAN_DEVICE_INFO info{};
    if (dll.fn.ZCAN_GetDeviceInf(device, &info) != STATUS_OK) {
        return std::nullopt;
    }
    return info;
}

std::optional<OpenedDevice> open_and_read(const ZcanLibrary& dll, std::int64_t device_type,
                                          std::int64_t index) {
    DeviceHandle device = dll.fn.ZCAN_OpenDevice(static_cast<std::uint32_t>(device_type),
                                                 static_cast<std::uint32_t>(index), 0);
    if (device == nullptr) {
        return std::nullopt;
    }
    return OpenedDevice{.handle = device, .index = index, .info = read_info(dll, device)};
}

std::string reported_serial(const ZCAN_DEVICE_INFO& info) {
    return std::string(trim_ascii_space(decode_c_string(info.str_Serial_Num)));
}

OpenedDevice open_by_serial(const ZcanLibrary& dll, const ZcanChannelSpec& spec,
                            std::string_view serial, std::optional<OpenedDevice> configured) {
    const std::string wanted(trim_ascii_space(serial));
    std::vector<std::string> seen;
    if (configured) {
        if (has_serial(*configured, wanted)) {
            return *configured;
        }
        seen.push_back(box_text(*configured));
        dll.fn.ZCAN_CloseDevice(configured->handle);
    }
    for (std::int64_t index = 0; index < USB_CANFD_DEVICE_INDICES; ++index) {
        if (index == spec.device_index) {
            continue;
        }
        const auto opened = open_and_read(dll, spec.device_type, index);
        if (!opened) {
            continue;
        }
        if (has_serial(*opened, wanted)) {
            return *opened;
        }
        seen.push_back(box_text(*opened));
        dll.fn.ZCAN_CloseDevice(opened->handle);
    }
    std::string boxes;
    for (const auto& text : seen) {
        boxes += (boxes.empty() ? "" : "、") + text;
    }
    throw AdapterOpenError("找不到序列号为 " + wanted + " 的 " + model_label(spec) + "；找到：" +
                           (boxes.empty() ? std::string("无") : boxes));
}

std::string found_by_serial_note(std::string_view serial, std::int64_t found,
                                 std::int64_t configured) {
    return "按序列号 " + std::string(serial) + " 找到设备：索引 " + std::to_string(found) +
           "（原索引 " + std::to_string(configured) + "）";
}

}  // namespace talo::zcan
