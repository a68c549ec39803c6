#pragma once

#include <cstdint>
#include <memory>

namespace talo::platform {

// True on the thread that started the program.
bool on_main_thread();

// Signals that can ask a run to stop.
enum class StopSignal { terminate, interrupt };  // SIGTERM, SIGINT (Ctrl+C)

// A handler installed for one signal; the previous disposition comes back when it is destroyed.
// The handler must only set flags.
class SignalHook {
public:
    using Handler = void (*)();
    // Installs `handler`, or returns nullptr when the platform refuses it.
    static std::unique_ptr<SignalHook> install(StopSignal signal, Handler handler);
    virtual ~SignalHook();

protected:
    SignalHook() = default;
};

// The console control handler (SetConsoleCtrlHandler on Windows). It gets the event code and
// returns true when it handled the event. Only one handler can be registered at a time.
using ConsoleHandler = bool (*)(std::uint32_t event);
// Registers the handler; false where the platform has no console control or refuses it.
bool add_console_handler(ConsoleHandler handler);
void remove_console_handler(ConsoleHandler handler);

// Names the calling thread, as far as the platform can.
void set_current_thread_name(const char* name);

}  // namespace talo::platform
