#include "bridge/shutdown_monitor.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "bridge/bridge_config.hpp"
#include "platform/termination.hpp"

namespace talo::detail {

struct ShutdownMonitor::State {
    std::atomic<bool> requested{false};
    std::atomic<bool> interrupted{false};
    EventFlag completed;
    std::unique_ptr<platform::SignalHook> sigterm_hook;
    std::unique_ptr<platform::SignalHook> sigint_hook;
    bool console_handler = false;
};

namespace {

// The active monitor. The console handler runs on a thread of its own and keeps the state alive
// while it waits; signal handlers may only touch lock-free atomics, so they get a plain pointer
// that is cleared before the state can go away.
std::mutex g_active_mutex;
std::shared_ptr<ShutdownMonitor::State> g_active;
std::atomic<ShutdownMonitor::State*> g_signal_target{nullptr};

void on_sigterm() {
    if (auto* state = g_signal_target.load()) {
        state->requested.store(true);
    }
}

void on_sigint() {
    if (auto* state = g_signal_target.load()) {
        state->interrupted.store(true);
    }
}

std::shared_ptr<ShutdownMonitor::State> active_state() {
    const std::lock_guard lock(g_active_mutex);
    return g_active;
}

}  // namespace

ShutdownMonitor::ShutdownMonitor() : state_(std::make_shared<State>()) {
    {
        const std::lock_guard lock(g_active_mutex);
        g_active = state_;
    }
    g_signal_target.store(state_.get());
    state_->sigterm_hook =
        platform::SignalHook::install(platform::StopSignal::terminate, &on_sigterm);
    state_->sigint_hook =
        platform::SignalHook::install(platform::StopSignal::interrupt, &on_sigint);
    state_->console_handler = platform::add_console_handler(&ShutdownMonitor::handle_console_event);
}

ShutdownMonitor::~ShutdownMonitor() {
    state_->completed.set();
    if (state_->console_handler) {
        platform::remove_console_handler(&ShutdownMonitor::handle_console_event);
    }
    state_->sigint_hook.reset();
    state_->sigterm_hook.reset();
    g_signal_target.store(nullptr);
    const std::lock_guard lock(g_active_mutex);
    if (g_active == state_) {
        g_active.reset();
    }
}

bool ShutdownMonitor::requested() const {
    return state_->requested.load();
}

bool ShutdownMonitor::interrupted() const {
    return state_->interrupted.load();
}

bool ShutdownMonitor::sigterm_hook_installed() const {
    return state_->sigterm_hook != nullptr;
}

bool ShutdownMonitor::console_handler_installed() const {
    return state_->console_handler;
}

bool ShutdownMonitor::handle_console_event(std::uint32_t event) {
    if (std::find(WINDOWS_CLOSE_EVENTS.begin(), WINDOWS_CLOSE_EVENTS.end(), event) ==
        WINDOWS_CLOSE_EVENTS.end()) {
        return false;
    }
    const auto state = active_state();
    if (!state) {
        return true;
    }
    state->requested.store(true);
    state->completed.wait_for(CLOSE_EVENT_WAIT);
    return true;
}

}  // namespace talo::detail
