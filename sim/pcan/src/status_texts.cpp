/*
 * Turns a status word into English in two passes: the bits of the handle field are compared as one
 * number, then the remaining bits are tested flag by flag. Each part that is recognised is taken
 * out of the status, so whatever is left at the end is unknown and makes the whole result absent.
 */
#include "status_texts.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace talo::sim::pcan {

namespace {

// The 0x1C00 bits form one field: which handle or client was wrong.
constexpr Status kHandleField = 0x1C00;

// Five values in a field of three bits must share bits, so they are matched as whole numbers;
// testing them bit by bit would report several texts for one error.
constexpr std::array<std::pair<Status, std::string_view>, 5> kHandleTexts{{
    {kHwInUse, "The hardware is already in use by a net"},
    {kNetInUse, "A client is already connected to the net"},
    {kIllHw, "The hardware handle is invalid"},
    {kIllNet, "The net handle is invalid"},
    {kIllClient, "The client handle is invalid"},
}};

// The order here is the order of the parts in the text: kQrcvEmpty together with kBusHeavy gives
// "Bus error: an error counter reached the heavy limit; The receive queue is empty".
constexpr std::array<std::pair<Status, std::string_view>, 20> kFlagTexts{{
    {kXmtFull, "The transmit buffer of the CAN controller is full"},
    {kOverrun, "The CAN controller was read too late"},
    {kBusLight, "Bus error: an error counter reached the light limit"},
    {kBusHeavy, "Bus error: an error counter reached the heavy limit"},
    {kBusOff, "Bus error: the CAN controller is bus-off"},
    {kQrcvEmpty, "The receive queue is empty"},
    {kQOverrun, "The receive queue was read too late"},
    {kQxmtFull, "The transmit queue is full"},
    {kRegTest, "The test of the CAN controller registers failed"},
    {kNoDriver, "The driver is not loaded"},
    {kResource, "A resource (queue, client, timeout) cannot be created"},
    {kIllParamType, "A parameter is not allowed here"},
    {kIllParamVal, "A parameter value is invalid"},
    {kUnknown, "Unknown error"},
    {kIllData, "The data, function or action is invalid"},
    {kBusPassive, "Bus error: the CAN controller is error passive"},
    {kIllMode, "The driver object is in the wrong state for this operation"},
    {kCaution, "The operation succeeded, with irregularities"},
    {kInitialize, "The channel is not initialized"},
    {kIllOperation, "The operation is not allowed"},
}};

}  // namespace

std::optional<std::string> status_text(Status status) {
    if (status == kOk) {
        return "No error";
    }
    std::string text;
    const auto append = [&text](std::string_view part) {
        if (!text.empty()) {
            text += "; ";
        }
        text += part;
    };
    if (const Status handle = status & kHandleField; handle != 0) {
        const auto found = std::find_if(kHandleTexts.begin(), kHandleTexts.end(),
                                        [&](const auto& entry) { return entry.first == handle; });
        if (found == kHandleTexts.end()) {
            return std::nullopt;
        }
        append(found->second);
        // The field has to be cleared here, or the leftover check at the end would take it for an
        // unknown part.
        status &= ~kHandleField;
    }
    for (const auto& [flag, part] : kFlagTexts) {
        if ((status & flag) != 0) {
            append(part);
            status &= ~flag;
        }
    }
    if (status != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace talo::sim::pcan
