/*
 * Defines the virtual destructors of both adapter interfaces out of line.
 */
#include "transport/adapter.hpp"

namespace talo {

CanFdAdapterLike::~CanFdAdapterLike() = default;
CanFdAdapter::~CanFdAdapter() = default;

}  // namespace talo
