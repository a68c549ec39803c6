#pragma once

#include <optional>
#include <string>

#include "pcan_records.hpp"

namespace talo::sim::pcan {

// The English text CAN_GetErrorText gives for a status: the text of every part of a combined
// status, joined by "; "; absent when a part is unknown.
std::optional<std::string> status_text(Status status);

}  // namespace talo::sim::pcan
