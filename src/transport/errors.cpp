/*
 * Defines the destructors of the three CAN-side error classes out of line.
 */
#include "transport/errors.hpp"

namespace talo {

CanFdToolError::~CanFdToolError() = default;
TransportError::~TransportError() = default;
AdapterOpenError::~AdapterOpenError() = default;

}  // namespace talo
