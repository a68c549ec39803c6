/*
 * Signals arrivals on an event handle that the host hands over through set and can read back
 * through get; while the handle is zero, update does nothing.
 */
#include <windows.h>

#include <cstring>

#include "receive_signal.hpp"

namespace talo::sim::pcan {

// The host owns the event; the library only sets it.
ReceiveSignal::ReceiveSignal() : value_(0) {}

ReceiveSignal::~ReceiveSignal() = default;

void ReceiveSignal::update(std::size_t /*waiting*/, bool arrived) {
    if (arrived && value_ != 0) {
        SetEvent(reinterpret_cast<HANDLE>(value_));
    }
}

Status ReceiveSignal::get(void* buffer, std::uint32_t length) const {
    const auto handle = reinterpret_cast<HANDLE>(value_);
    if (buffer == nullptr || length < sizeof handle) {
        return kIllParamVal;
    }
    std::memcpy(buffer, &handle, sizeof handle);
    return kOk;
}

Status ReceiveSignal::set(const void* buffer, std::uint32_t length) {
    HANDLE handle = nullptr;
    if (buffer == nullptr || length < sizeof handle) {
        return kIllParamVal;
    }
    // Copied bytewise, so the host's buffer needs no alignment. A null handle is accepted too and
    // turns the signalling off again.
    std::memcpy(&handle, buffer, sizeof handle);
    value_ = reinterpret_cast<std::intptr_t>(handle);
    return kOk;
}

}  // namespace talo::sim::pcan
