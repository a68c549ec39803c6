#include "box_list.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace talo::sim {

namespace {

constexpr std::array<BoxModel, 6> kModels{{
    {"USBCANFD-200U", 41, 2},
    {"USBCANFD-100U", 42, 1},
    {"USBCANFD-400U", 76, 4},
    {"USBCANFD-800U", 59, 8},
    {"USBCANFD-800H", 85, 8},
    {"USBCANFD-MINI", 43, 1},
}};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Why an entry does not read; empty when it does.
std::string entry_problem(std::string_view entry, ListedBox& box) {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos) {
        return "no \":\" between model and serial";
    }
    box.model = find_box_model(trimmed(entry.substr(0, colon)));
    if (box.model == nullptr) {
        return "unknown model";
    }
    const auto serial = trimmed(entry.substr(colon + 1));
    if (serial.empty()) {
        return "empty serial";
    }
    if (serial.size() > kMaxSerialLength) {
        return "serial longer than " + std::to_string(kMaxSerialLength) + " characters";
    }
    if (!printable_ascii(serial)) {
        return "serial not printable ASCII";
    }
    box.serial = std::string(serial);
    return {};
}

}  // namespace

const BoxModel* find_box_model(std::string_view label) {
    const auto* found = std::find_if(kModels.begin(), kModels.end(), [&](const BoxModel& model) {
        return std::equal(label.begin(), label.end(), model.label.begin(), model.label.end(),
                          [](char a, char b) { return upper(a) == upper(b); });
    });
    return found != kModels.end() ? found : nullptr;
}

BoxList parse_box_list(std::string_view text) {
    BoxList list;
    if (trimmed(text) == kNoBox) {
        return list;
    }
    std::size_t number = 0;
    for (;;) {
        ++number;
        const auto comma = text.find(',');
        const auto entry = trimmed(text.substr(0, comma));
        ListedBox box;
        if (const auto problem = entry_problem(entry, box); !problem.empty()) {
            list.boxes.clear();
            list.error =
                "entry " + std::to_string(number) + " \"" + std::string(entry) + "\": " + problem;
            return list;
        }
        list.boxes.push_back(std::move(box));
        if (comma == std::string_view::npos) {
            return list;
        }
        text.remove_prefix(comma + 1);
    }
}

std::optional<BoxList> box_list_from_environment() {
    const char* value = std::getenv("TALO_SIM_BOXES");
    if (value == nullptr || trimmed(value).empty()) {
        return std::nullopt;
    }
    return parse_box_list(value);
}

bool lenient_open_from_environment() {
    const char* value = std::getenv("TALO_SIM_LENIENT_OPEN");
    return value != nullptr && trimmed(value) == "1";
}

std::optional<std::uint32_t> box_for_open(const std::vector<ListedBox>& boxes,
                                          std::uint32_t device_type, std::uint32_t index,
                                          bool lenient) {
    std::uint32_t seen = 0;
    for (std::uint32_t number = 0; number < boxes.size(); ++number) {
        if (lenient || boxes[number].model->device_type == device_type) {
            if (seen == index) {
                return number;
            }
            ++seen;
        }
    }
    return std::nullopt;
}

}  // namespace talo::sim
