#include "platform/readiness.hpp"

#include <winsock2.h>
// After the Windows headers: the multimedia timer API needs their types.
#include <timeapi.h>

#include <algorithm>
#include <system_error>

#include "platform/system_error.hpp"
#include "platform/timer_resolution.hpp"

namespace talo::platform {

namespace {

HANDLE native(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

[[noreturn]] void throw_last_error(const char* operation) {
    throw std::system_error(system_error_code(static_cast<int>(GetLastError())), operation);
}

[[noreturn]] void throw_wsa_error(const char* operation) {
    throw std::system_error(system_error_code(WSAGetLastError()), operation);
}

std::intptr_t make_event(BOOL manual_reset) {
    HANDLE event = CreateEventW(nullptr, manual_reset, FALSE, nullptr);
    if (event == nullptr) {
        throw_last_error("CreateEventW");
    }
    return reinterpret_cast<std::intptr_t>(event);
}

// Waits shorter than the default system tick (15.6 ms) end on a high-resolution waitable timer,
// which keeps its time whatever tick the system grants the process.
constexpr DWORD kShortWaitLimitMs = 16;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later), which older MinGW headers
// lack, and CREATE_WAITABLE_TIMER_MANUAL_RESET.
constexpr DWORD kHighResolutionTimer = 0x2;
constexpr DWORD kManualResetTimer = 0x1;

// -1 where the system makes no such timer: short waits then rely on the plain timeout. Manual
// reset: setting the timer takes back its signal (an auto-reset timer may keep it, as wine's
// does), so a timer that fired after a wait ended on something else never ends the next one.
std::intptr_t make_short_wait_timer() {
    HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, kHighResolutionTimer | kManualResetTimer, TIMER_ALL_ACCESS);
    return timer == nullptr ? -1 : reinterpret_cast<std::intptr_t>(timer);
}

// Sets the timer, unsignalled, to fire once `milliseconds` from now.
bool arm(HANDLE timer, DWORD milliseconds) {
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;  // relative, in 100 ns
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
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
        throw std::system_error(system_error_code(code), "WSAEventSelect");
    }
    // Windows 11 ignores the tick request below from a process none of whose windows shows,
    // unless the process opted out of that throttling (a system without it refuses: no matter).
    opt_out_of_timer_throttling();
    timeBeginPeriod(1);
    timer_ = make_short_wait_timer();
}

SocketWaiter::~SocketWaiter() {
    if (timer_ != -1) {
        CloseHandle(native(timer_));
    }
    timeEndPeriod(1);
    if (socket_.is_open()) {
        WSAEventSelect(static_cast<SOCKET>(socket_.native_handle()), nullptr, 0);
    }
    CloseHandle(native(event_));
}

bool SocketWaiter::wait(const std::optional<WaitHandle>& other, std::chrono::milliseconds timeout) {
    if (!socket_.is_open()) {
        throw std::system_error(system_error_code(WSAENOTSOCK), "WaitForMultipleObjects");
    }
    HANDLE handles[3] = {native(event_), other ? native(other->value) : nullptr, nullptr};
    DWORD count = other ? 2 : 1;
    const auto milliseconds =
        static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000));
    // A short wait also ends on the high-resolution timer, listed last so that work signalled at
    // the same moment wins. The plain timeout stays, for a timer that could not be set.
    const DWORD timer_index = count;
    if (timer_ != -1 && milliseconds > 0 && milliseconds < kShortWaitLimitMs &&
        arm(native(timer_), milliseconds)) {
        handles[count++] = native(timer_);
    }
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    if (result == WAIT_TIMEOUT || (count > timer_index && result == WAIT_OBJECT_0 + timer_index)) {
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
