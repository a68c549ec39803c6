/*
 * Stores the code in errno, which each thread has for itself.
 */
#include <cerrno>

#include "last_error.hpp"

namespace talo::sim {

void set_last_error(std::uint32_t code) {
    errno = static_cast<int>(code);
}

}  // namespace talo::sim
