/*
 * Lets a reader sleep on an event that a CAN driver signals when frames arrive. Connecting creates
 * the event and passes its handle to the driver through the caller's exchange function. The object
 * owns that handle: a move passes it on and leaves 0 behind, so it is closed once.
 */
#include "platform/receive_event.hpp"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/system_error.hpp"

namespace talo::platform {

namespace {

// CreateEventW returns null when it fails, so 0 cannot be the handle of an event held here.
constexpr std::intptr_t kNone = 0;

HANDLE native(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

[[noreturn]] void throw_last_error(const char* operation) {
    throw std::system_error(system_error_code(static_cast<int>(GetLastError())), operation);
}

}  // namespace

ReceiveEvent ReceiveEvent::connect(const Exchange& exchange) {
    // Auto-reset: a wake-up is used up by the wait that sees it.
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr) {
        throw_last_error("CreateEventW");
    }
    // Takes ownership before the exchange, so that the handle is closed if the exchange throws.
    ReceiveEvent event(reinterpret_cast<std::intptr_t>(handle));
    exchange(ReceiveEventAccess::write, &handle, sizeof handle);
    return event;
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

void ReceiveEvent::release() noexcept {
    if (value_ != kNone) {
        CloseHandle(native(value_));
        value_ = kNone;
    }
}

bool ReceiveEvent::wait(std::chrono::milliseconds timeout) {
    // INFINITE would mean a wait without end, so the range stops one below it; -5 becomes 0, which
    // only looks.
    const auto milliseconds =
        static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
    switch (WaitForSingleObject(native(value_), milliseconds)) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            throw_last_error("WaitForSingleObject");
    }
}

}  // namespace talo::platform
