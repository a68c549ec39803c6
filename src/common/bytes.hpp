#pragma once

#include <cstdint>
#include <vector>

namespace talo {

// Bytes as they travel between the host, the reassembly and the bus.
using Bytes = std::vector<std::uint8_t>;

}  // namespace talo
