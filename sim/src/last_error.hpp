#pragma once

#include <cstdint>

namespace talo::sim {

// Sets the calling thread's last error, where the host reads it after a failing call.
void set_last_error(std::uint32_t code);

}  // namespace talo::sim
