/*
 * Wakes a waiting thread on POSIX through descriptors that poll as readable. The signal is a
 * non-blocking pipe that holds one byte while set and none while reset, so its read end can be
 * polled next to a socket. The waiter owns no descriptor: each wait asks the socket for its
 * handle, polls it together with the optional second one and reports only that something happened,
 * not on which of the two.
 */
#include "platform/readiness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace talo::platform {

namespace {

[[noreturn]] void throw_errno(const char* operation) {
    throw std::system_error(std::error_code(errno, std::system_category()), operation);
}

int descriptor(std::intptr_t value) {
    return static_cast<int>(value);
}

}  // namespace

WakeSignal::WakeSignal() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw_errno("pipe2");
    }
    read_ = ends[0];
    write_ = ends[1];
}

WakeSignal::~WakeSignal() {
    ::close(descriptor(read_));
    ::close(descriptor(write_));
}

void WakeSignal::set() {
    // A second byte would outlive the one-byte read in reset() and keep the handle readable.
    if (set_) {
        return;
    }
    const char byte = 1;
    // The pipe is empty while the signal is reset, so one byte always fits.
    while (::write(descriptor(write_), &byte, 1) < 0 && errno == EINTR) {
    }
    set_ = true;
}

void WakeSignal::reset() {
    if (!set_) {
        return;
    }
    char byte = 0;
    while (::read(descriptor(read_), &byte, 1) < 0 && errno == EINTR) {
    }
    set_ = false;
}

WaitHandle WakeSignal::handle() const {
    return WaitHandle{read_};
}

SocketWaiter::SocketWaiter(UdpSocket& socket) : socket_(socket) {}

SocketWaiter::~SocketWaiter() = default;

bool SocketWaiter::wait(const std::optional<WaitHandle>& other, std::chrono::milliseconds timeout) {
    if (!socket_.is_open()) {
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor), "poll");
    }
    pollfd watched[2] = {
        {.fd = descriptor(socket_.native_handle()), .events = POLLIN, .revents = 0},
        {.fd = other ? descriptor(other->value) : -1, .events = POLLIN, .revents = 0},
    };
    const nfds_t count = other ? 2 : 1;
    // A negative timeout would make poll block without limit, so -5 becomes 0 and the call only
    // looks.
    const int milliseconds = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000));
    // An interrupted wait counts as a spurious wake-up: the caller looks and waits again.
    const int ready = poll(watched, count, milliseconds);
    if (ready < 0 && errno != EINTR) {
        throw_errno("poll");
    }
    // After EINTR `ready` is -1 and gives true as well; only a timeout (0) gives false.
    return ready != 0;
}

}  // namespace talo::platform
