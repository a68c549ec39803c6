/*
 * Turns SIGTERM and SIGINT into calls of plain functions through one shared signal handler.
 * Installing a hook stores the caller's function in a global slot for its signal, then points the
 * signal at the trampoline, which looks the function up again on delivery. A hook remembers both
 * the earlier slot value and the earlier disposition and puts them back when destroyed, so hooks
 * on the same signal must be destroyed in reverse order of installation. Console handlers are
 * refused here.
 */
#include "platform/termination.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

namespace talo::platform {

namespace {

using Handler = SignalHook::Handler;

// Linux keeps at most 15 bytes of a thread name.
constexpr std::size_t kThreadNameLimit = 15;

// The function each installed hook calls, one slot per StopSignal. Read inside the signal
// handler, hence lock-free atomics.
std::array<std::atomic<Handler>, 2> g_targets{};
static_assert(std::atomic<Handler>::is_always_lock_free);

int signal_number(StopSignal signal) {
    return signal == StopSignal::terminate ? SIGTERM : SIGINT;
}

std::atomic<Handler>& target_of(StopSignal signal) {
    return g_targets[signal == StopSignal::terminate ? 0 : 1];
}

void trampoline(int number) {
    // The signal may land between a failed call and the code that reads its errno, so the handler
    // must leave the value as it found it.
    const int saved_errno = errno;
    const Handler handler =
        target_of(number == SIGTERM ? StopSignal::terminate : StopSignal::interrupt).load();
    if (handler != nullptr) {
        handler();
    }
    errno = saved_errno;
}

class PosixSignalHook final : public SignalHook {
public:
    explicit PosixSignalHook(StopSignal signal) : signal_(signal) {}
    PosixSignalHook(const PosixSignalHook&) = delete;
    PosixSignalHook& operator=(const PosixSignalHook&) = delete;

    ~PosixSignalHook() override {
        if (installed_) {
            // The slot goes back first: a signal arriving before sigaction still enters the
            // trampoline and finds the earlier target, or null, which it ignores.
            target_of(signal_).store(previous_target_);
            sigaction(signal_number(signal_), &previous_, nullptr);
        }
    }

    bool install(Handler handler) {
        auto& target = target_of(signal_);
        // Filled before the trampoline is registered, so that the first signal already finds its
        // function.
        previous_target_ = target.exchange(handler);
        struct sigaction action {};
        action.sa_handler = trampoline;
        sigemptyset(&action.sa_mask);
        // Restarts many interrupted system calls, but not poll, whose callers still have to handle
        // EINTR.
        action.sa_flags = SA_RESTART;
        if (sigaction(signal_number(signal_), &action, &previous_) != 0) {
            target.store(previous_target_);
            return false;
        }
        installed_ = true;
        return true;
    }

private:
    StopSignal signal_;
    bool installed_ = false;
    Handler previous_target_ = nullptr;
    struct sigaction previous_ {};
};

}  // namespace

bool on_main_thread() {
    // On Linux the first thread's id equals the process id; other threads have different ones.
    return getpid() == gettid();
}

std::unique_ptr<SignalHook> SignalHook::install(StopSignal signal, Handler handler) {
    if (handler == nullptr || !on_main_thread()) {
        return nullptr;
    }
    auto hook = std::make_unique<PosixSignalHook>(signal);
    if (!hook->install(handler)) {
        return nullptr;
    }
    return hook;
}

SignalHook::~SignalHook() = default;

bool add_console_handler(ConsoleHandler /*handler*/) {
    return false;
}

void remove_console_handler(ConsoleHandler /*handler*/) {}

void set_current_thread_name(const char* name) {
    std::string text = name == nullptr ? "" : name;
    if (text.size() > kThreadNameLimit) {
        // Cut before a whole UTF-8 character, never inside one.
        std::size_t length = kThreadNameLimit;
        // text[length] is the first byte to be cut off. With 14 ASCII letters and a two-byte
        // character, text[15] is a continuation byte, so length drops to 14 and the whole
        // character goes.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) {
            --length;
        }
        text.resize(length);
    }
    pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace talo::platform
