#include "platform/readiness.hpp"

#include <winsock2.h>
// After the Windows headers: the multimedia timer API needs their types.
#include <timeapi.h>

#include <algorithm>
#include <system_error>

namespace talo::platform {

namespace {

HANDLE native(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

[[noreturn]] void throw_last_error(const char* operation) {
    throw std::system_error(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()), operation);
}

[[noreturn]] void throw_wsa_error(const char* operation) {
    throw std::system_error(std::error_code(WSAGetLastError(), std::system_category()), operation);
}

std::intptr_t make_event(BOOL manual_reset) {
    HANDLE event = CreateEventW(nullptr, manual_reset, FALSE, nullptr);
    if (event == nullptr) {
        throw_last_error("CreateEventW");
    }
    return reinterpret_cast<std::intptr_t>(event);
}

}  // namespace

WakeSignal::WakeSignal() : read_(make_event(TRUE)) {}

WakeSignal::~WakeSignal() {
    CloseHandle(native(read_));
}

void WakeSignal::set() {
    if (!set_) {
        SetEvent(native(read_));
        set_ = true;
    }
}

void WakeSignal::reset() {
    if (set_) {
        ResetEvent(native(read_));
        set_ = false;
    }
}

WaitHandle WakeSignal::handle() const {
    return WaitHandle{read_};
}

SocketWaiter::SocketWaiter(UdpSocket& socket) : socket_(socket), event_(make_event(TRUE)) {
    // The event is set whenever a receive finds more data queued or a new datagram arrives
    // after the last receive. WSAEventSelect also keeps the socket non-blocking.
    if (WSAEventSelect(static_cast<SOCKET>(socket_.native_handle()), native(event_), FD_READ) ==
        SOCKET_ERROR) {
        const int code = WSAGetLastError();
        CloseHandle(native(event_));
        throw std::system_error(std::error_code(code, std::system_category()), "WSAEventSelect");
    }
    timeBeginPeriod(1);
}

SocketWaiter::~SocketWaiter() {
    timeEndPeriod(1);
    if (socket_.is_open()) {
        WSAEventSelect(static_cast<SOCKET>(socket_.native_handle()), nullptr, 0);
    }
    CloseHandle(native(event_));
}

bool SocketWaiter::wait(const std::optional<WaitHandle>& other, std::chrono::milliseconds timeout) {
    if (!socket_.is_open()) {
        throw std::system_error(std::error_code(WSAENOTSOCK, std::system_category()),
                                "WaitForMultipleObjects");
    }
    const HANDLE handles[2] = {native(event_), other ? native(other->value) : nullptr};
    const DWORD count = other ? 2 : 1;
    const auto milliseconds =
        static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000));
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    if (result == WAIT_TIMEOUT) {
        return false;
    }
    if (result == WAIT_FAILED) {
        throw_last_error("WaitForMultipleObjects");
    }
    if (result == WAIT_OBJECT_0) {
        // Resets the event; the next receive sets it again if more is queued.
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(static_cast<SOCKET>(socket_.native_handle()), native(event_),
                                 &events) == SOCKET_ERROR) {
            throw_wsa_error("WSAEnumNetworkEvents");
        }
    }
    return true;
}

}  // namespace talo::platform
