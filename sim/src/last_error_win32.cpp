/*
 * Hands the code to Windows, which keeps it per thread.
 */
#include <windows.h>

#include "last_error.hpp"

namespace talo::sim {

void set_last_error(std::uint32_t code) {
    SetLastError(code);
}

}  // namespace talo::sim
