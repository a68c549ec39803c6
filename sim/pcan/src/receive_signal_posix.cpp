/*
 * Keeps an eventfd in step with a channel's receive queue: the counter is 1 while messages wait
 * and 0 otherwise, so a host can poll the descriptor.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "receive_signal.hpp"

namespace talo::sim::pcan {

ReceiveSignal::ReceiveSignal() : value_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ReceiveSignal::~ReceiveSignal() {
    if (value_ >= 0) {
        close(static_cast<int>(value_));
    }
}

void ReceiveSignal::update(std::size_t waiting, bool /*arrived*/) {
    const bool wanted = waiting > 0;
    // Only a change between empty and not empty touches the descriptor: from 3 waiting to 2
    // nothing happens, from 1 to 0 the read takes the counter back to zero.
    if (value_ < 0 || wanted == signalled_) {
        return;
    }
    std::uint64_t count = 1;
    const auto done = wanted ? write(static_cast<int>(value_), &count, sizeof count)
                             : read(static_cast<int>(value_), &count, sizeof count);
    // The flag follows a completed transfer only, so a failed one is tried again at the next
    // update.
    if (done == static_cast<ssize_t>(sizeof count)) {
        signalled_ = wanted;
    }
}

Status ReceiveSignal::get(void* buffer, std::uint32_t length) const {
    const int descriptor = static_cast<int>(value_);
    if (buffer == nullptr || length < sizeof descriptor) {
        return kIllParamVal;
    }
    if (descriptor < 0) {
        return kResource;
    }
    std::memcpy(buffer, &descriptor, sizeof descriptor);
    return kOk;
}

// The descriptor is the library's; a host cannot give one.
Status ReceiveSignal::set(const void* /*buffer*/, std::uint32_t /*length*/) {
    return kIllParamType;
}

}  // namespace talo::sim::pcan
