#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/readiness.hpp"

namespace talo::platform {

// Which way a driver's receive-event setting travels when an event is connected.
enum class ReceiveEventAccess {
    read,   // the driver hands out its event (POSIX: a file descriptor)
    write,  // the program hands its event to the driver (Windows: an event handle)
};

// The wake-up a CAN driver library gives when frames arrive in its receive queue, so that a
// reader waits for frames instead of sleeping. On Windows the program creates an auto-reset event
// and writes its handle into the driver; on POSIX the driver hands out a file descriptor that is
// readable while frames wait (the driver owns it).
class ReceiveEvent {
public:
    // Reads or writes the driver's setting: exchange(access, buffer, size). It throws when the
    // driver refuses; that exception leaves `connect` unchanged and nothing stays created.
    using Exchange =
        std::function<void(ReceiveEventAccess access, void* buffer, std::uint32_t size)>;

    // Connects to the driver. Throws std::system_error when the system cannot make the event.
    static ReceiveEvent connect(const Exchange& exchange);

    ReceiveEvent(ReceiveEvent&& other) noexcept;
    ReceiveEvent& operator=(ReceiveEvent&& other) noexcept;
    ReceiveEvent(const ReceiveEvent&) = delete;
    ReceiveEvent& operator=(const ReceiveEvent&) = delete;
    ~ReceiveEvent();

    // Waits until the driver signals or `timeout` has passed (0 or less: only looks); true when
    // signalled. A wake-up may be spurious: the caller reads the queue to know. Throws
    // std::system_error when the wait itself fails.
    bool wait(std::chrono::milliseconds timeout);
    // The same wake-up, for waiting on it together with other objects.
    WaitHandle handle() const { return WaitHandle{value_}; }

private:
    explicit ReceiveEvent(std::intptr_t value) : value_(value) {}
    void release() noexcept;

    std::intptr_t value_;  // POSIX: the driver's descriptor; Windows: the event handle we own
};

}  // namespace talo::platform
