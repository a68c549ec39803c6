/*
 * Routes C runtime signals and console control events to plain functions, each through its own
 * trampoline. A signal hook fills the slot of its signal, registers the trampoline with
 * std::signal, and on destruction restores the slot and the disposition it replaced; hooks on the
 * same signal must therefore go in reverse order of installation. The console side has a single
 * slot that must be claimed before a handler is registered and is freed only by removing that same
 * handler. Both kinds of slot are atomic because callbacks can run on other threads.
 */
#include "platform/termination.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>

#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

using Handler = SignalHook::Handler;

// Taken while the program starts, which happens on its main thread.
const DWORD g_main_thread_id = GetCurrentThreadId();

// The function each installed hook calls, one slot per StopSignal. The C runtime calls a SIGINT
// handler on a thread of its own, hence atomics.
std::array<std::atomic<Handler>, 2> g_targets{};
static_assert(std::atomic<Handler>::is_always_lock_free);

std::atomic<ConsoleHandler> g_console_handler{nullptr};

int signal_number(StopSignal signal) {
    return signal == StopSignal::terminate ? SIGTERM : SIGINT;
}

std::atomic<Handler>& target_of(StopSignal signal) {
    return g_targets[signal == StopSignal::terminate ? 0 : 1];
}

void trampoline(int number) {
    // The C runtime puts the default disposition back before it calls a handler.
    std::signal(number, trampoline);
    const Handler handler =
        target_of(number == SIGTERM ? StopSignal::terminate : StopSignal::interrupt).load();
    if (handler != nullptr) {
        handler();
    }
}

BOOL WINAPI console_trampoline(DWORD event) {
    // Loaded once, so a removal between the null test and the call cannot turn the pointer into
    // null.
    const ConsoleHandler handler = g_console_handler.load();
    // FALSE hands the event on to the next handler in the process, in the end the system's default
    // one, which ends the process.
    return handler != nullptr && handler(event) ? TRUE : FALSE;
}

class Win32SignalHook final : public SignalHook {
public:
    explicit Win32SignalHook(StopSignal signal) : signal_(signal) {}
    Win32SignalHook(const Win32SignalHook&) = delete;
    Win32SignalHook& operator=(const Win32SignalHook&) = delete;

    ~Win32SignalHook() override {
        if (installed_) {
            // Restored before the disposition, so a signal in between reaches the earlier target,
            // or nothing if that is null.
            target_of(signal_).store(previous_target_);
            std::signal(signal_number(signal_), previous_);
        }
    }

    bool install(Handler handler) {
        auto& target = target_of(signal_);
        // The slot is set before the trampoline can run; a refused registration puts the old value
        // back.
        previous_target_ = target.exchange(handler);
        previous_ = std::signal(signal_number(signal_), trampoline);
        if (previous_ == SIG_ERR) {
            target.store(previous_target_);
            return false;
        }
        installed_ = true;
        return true;
    }

private:
    using Disposition = void (*)(int);

    StopSignal signal_;
    bool installed_ = false;
    Handler previous_target_ = nullptr;
    Disposition previous_ = SIG_DFL;
};

}  // namespace

bool on_main_thread() {
    return GetCurrentThreadId() == g_main_thread_id;
}

std::unique_ptr<SignalHook> SignalHook::install(StopSignal signal, Handler handler) {
    if (handler == nullptr || !on_main_thread()) {
        return nullptr;
    }
    auto hook = std::make_unique<Win32SignalHook>(signal);
    if (!hook->install(handler)) {
        return nullptr;
    }
    return hook;
}

SignalHook::~SignalHook() = default;

bool add_console_handler(ConsoleHandler handler) {
    ConsoleHandler expected = nullptr;
    // Claims the slot only if it is empty. A second registration fails, even with the same
    // function, until the first is removed.
    if (handler == nullptr || !g_console_handler.compare_exchange_strong(expected, handler)) {
        return false;
    }
    // The slot is already filled here, so an event that arrives at once finds its handler. On
    // failure it is emptied again, or later registrations would be refused.
    if (SetConsoleCtrlHandler(console_trampoline, TRUE) == FALSE) {
        g_console_handler.store(nullptr);
        return false;
    }
    return true;
}

void remove_console_handler(ConsoleHandler handler) {
    // A function that is not the registered one changes nothing, so a caller whose registration
    // failed cannot remove another's handler.
    if (handler == nullptr || g_console_handler.load() != handler) {
        return;
    }
    // Unregistered before the slot is emptied: until then events still reach the handler, and no
    // new registration can claim the slot and then lose its trampoline to this call.
    SetConsoleCtrlHandler(console_trampoline, FALSE);
    g_console_handler.store(nullptr);
}

void set_current_thread_name(const char* name) {
    // Windows 10 1607 and later; older systems simply keep their threads unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up at run time, once, so the program still starts where kernel32 lacks the function.
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description == nullptr || name == nullptr) {
        return;
    }
    set_description(GetCurrentThread(), detail::widen(name).c_str());
}

}  // namespace talo::platform
