/*
 * Decides whether a device type was given at all, without checking it.
 */
#include "models/bus_config.hpp"

namespace talo {

bool is_absent(const DeviceTypeValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return true;
    }
    // Null for a number, so even 0 counts as given.
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr && text->empty();
}

}  // namespace talo
