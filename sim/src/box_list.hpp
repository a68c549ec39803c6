#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The boxes plugged into the virtual bench (TALO_SIM_BOXES), and which of them an open of a
// device type and index finds.
namespace talo::sim {

// One USB CAN FD model: the label its box reports, its device-type number and its channels.
struct BoxModel {
    std::string_view label;
    std::uint32_t device_type;
    unsigned channels;
};

// One box of the list. Its place in the list is its number: the device index the call log and
// the control functions name it by.
struct ListedBox {
    const BoxModel* model = nullptr;
    std::string serial;
};

// What TALO_SIM_BOXES says: the boxes in list order, or why the list cannot be read.
struct BoxList {
    std::vector<ListedBox> boxes;
    std::string error;  // empty for a list that reads
};

inline constexpr std::size_t kMaxSerialLength = 19;
// The list that has no box.
inline constexpr std::string_view kNoBox = "none";

// The model of a label in any letter case ("usbcanfd-400u"); null for any other text.
const BoxModel* find_box_model(std::string_view label);

// Reads a list of comma-separated "MODEL:SERIAL" entries, blanks around an entry and around the
// model allowed; "none" has no box. An entry with an unknown model, an empty
// serial, a serial longer than kMaxSerialLength or one with a character outside printable ASCII
// makes the whole list unreadable; the error names the entry ("entry 2 \"FOO:1\": unknown
// model").
BoxList parse_box_list(std::string_view text);

// TALO_SIM_BOXES read now; nothing when it is unset or empty (Windows cannot tell the two apart).
std::optional<BoxList> box_list_from_environment();

// TALO_SIM_LENIENT_OPEN=1 read now.
bool lenient_open_from_environment();

// The number of the box an open of (`device_type`, `index`) finds: the index-th box of the list
// whose model has that device type, or with `lenient` the index-th box of the whole list;
// nothing when there is none.
std::optional<std::uint32_t> box_for_open(const std::vector<ListedBox>& boxes,
                                          std::uint32_t device_type, std::uint32_t index,
                                          bool lenient);

}  // namespace talo::sim
