#pragma once

#include <cstdint>

#include "transport/can_frame.hpp"

namespace talo::testing {

// A check-correct ANO PT V8 frame with the given function ID and payload.
Bytes anopt_frame(std::uint8_t function_id, const Bytes& payload);

}  // namespace talo::testing
