/*
 * Finds a model by scanning the constexpr table, either for normalized text or for a device-type
 * number. The result points into that table, so it stays valid for the whole run and must not be
 * freed.
 */
#include "models/usb_canfd_models.hpp"

#include <algorithm>
#include <string>

namespace talo {

namespace {

// Upper case, with "-" and blanks read as "_".
std::string model_key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (const char c : text) {
        if (c == '-' || c == ' ') {
            key += '_';
        } else if (c >= 'a' && c <= 'z') {
            key += static_cast<char>(c - 'a' + 'A');
        } else {
            key += c;
        }
    }
    return key;
}

}  // namespace

const UsbCanfdModel* find_usb_canfd_model(std::string_view text) {
    // Labels and type names differ only in the dash, so one key serves both: "usbcanfd-400u"
    // becomes "USBCANFD_400U".
    const std::string key = model_key(text);
    const auto* found =
        std::find_if(USB_CANFD_MODELS.begin(), USB_CANFD_MODELS.end(),
                     [&](const UsbCanfdModel& model) { return model.type_name == key; });
    return found != USB_CANFD_MODELS.end() ? found : nullptr;
}

const UsbCanfdModel* find_usb_canfd_model(std::int64_t device_type) {
    const auto* found =
        std::find_if(USB_CANFD_MODELS.begin(), USB_CANFD_MODELS.end(),
                     [&](const UsbCanfdModel& model) { return model.device_type == device_type; });
    return found != USB_CANFD_MODELS.end() ? found : nullptr;
}

}  // namespace talo
