/*
 * Lets a reader sleep on the descriptor that a CAN driver hands out for its receive queue.
 * Connecting fetches the descriptor through the caller's exchange function and wraps it; a move
 * passes it on and leaves -1 behind. The descriptor is only borrowed, so letting go of it closes
 * nothing.
 */
#include "platform/receive_event.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace talo::platform {

namespace {

constexpr std::intptr_t kNone = -1;

}  // namespace

ReceiveEvent ReceiveEvent::connect(const Exchange& exchange) {
    // Stays -1 if the exchange returns without filling it in; the check below turns that into an
    // exception.
    int descriptor = -1;
    exchange(ReceiveEventAccess::read, &descriptor, sizeof descriptor);
    if (descriptor < 0) {
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                "receive event");
    }
    return ReceiveEvent(descriptor);
}

ReceiveEvent::ReceiveEvent(ReceiveEvent&& other) noexcept
    : value_(std::exchange(other.value_, kNone)) {}

ReceiveEvent& ReceiveEvent::operator=(ReceiveEvent&& other) noexcept {
    if (this != &other) {
        release();
        value_ = std::exchange(other.value_, kNone);
    }
    return *this;
}

ReceiveEvent::~ReceiveEvent() {
    release();
}

// The descriptor belongs to the driver, which closes it with the channel.
void ReceiveEvent::release() noexcept {
    value_ = kNone;
}

bool ReceiveEvent::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that interruptions by signals do not stretch the total wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up: with 0.4 ms left, poll gets 1 ms, where a truncated 0 would end the wait
        // before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{.fd = static_cast<int>(value_), .events = POLLIN, .revents = 0};
        const int ready =
            poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready > 0) {
            // poll counts an invalid descriptor as ready, which would otherwise look like a
            // wake-up for frames.
            if ((watched.revents & POLLNVAL) != 0) {
                throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                                        "poll");
            }
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw std::system_error(std::error_code(errno, std::system_category()), "poll");
        }
    }
}

}  // namespace talo::platform
