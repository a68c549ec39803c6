#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/udp_socket.hpp"

namespace talo::platform {

// What a CAN adapter hands out so that a reader can sleep until frames arrive. POSIX: a
// descriptor that polls readable while frames wait. Windows: an event handle the driver
// signals when frames arrive (it may be an auto-reset event, so a wake-up can be used up by the
// wait that sees it: the reader reads the queue until it is empty before it waits again).
struct WaitHandle {
    std::intptr_t value = -1;

    bool operator==(const WaitHandle&) const = default;
};

// A signal of our own with a WaitHandle, for adapters that make their frames themselves (the
// in-memory test bus): set while something waits, reset once it has been taken.
class WakeSignal {
public:
    // Throws std::system_error when the system cannot make it.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void set();
    void reset();
    WaitHandle handle() const;

private:
    std::intptr_t read_ = -1;   // POSIX: the pipe's read end; Windows: the event handle
    std::intptr_t write_ = -1;  // POSIX: the pipe's write end; unused on Windows
    bool set_ = false;
};

// Sleeps on a UDP socket and, where there is one, an adapter's wait handle at once, with one
// system call: poll on POSIX, WSAEventSelect with WaitForMultipleObjects on Windows. There short
// waits are kept short: a wait under the default tick (15.6 ms) also ends on a high-resolution
// waitable timer (Windows 10 1803 and later), and while a waiter exists the process asks for a
// 1 ms tick (timeBeginPeriod), opted out of Windows 11's throttling of that request for processes
// whose windows are hidden or covered (platform/timer_resolution.hpp).
class SocketWaiter {
public:
    // Throws std::system_error when the socket cannot be watched.
    explicit SocketWaiter(UdpSocket& socket);
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;

    // Returns when a datagram may be waiting on the socket, `other` is signalled, or `timeout`
    // has passed (0 or less: returns at once). True when something was signalled; a wake-up
    // may be spurious, so the caller asks the socket and the adapter without waiting.
    bool wait(const std::optional<WaitHandle>& other, std::chrono::milliseconds timeout);

private:
    UdpSocket& socket_;
    [[maybe_unused]] std::intptr_t event_ = -1;  // Windows: the socket's network event
    [[maybe_unused]] std::intptr_t timer_ = -1;  // Windows: the short waits' timer, or -1
};

}  // namespace talo::platform
