/*
 * Holds the error classes' virtual destructors, so Itanium-ABI compilers emit their vtables here.
 */
#include "transport/errors.hpp"

namespace talo {

CanFdToolError::~CanFdToolError() = default;
TransportError::~TransportError() = default;
AdapterOpenError::~AdapterOpenError() = default;
PartialSendError::~PartialSendError() = default;

}  // namespace talo
