#include "bridge/shutdown_monitor.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/bridge_config.hpp"
#include "platform/termination.hpp"

namespace talo {
namespace detail {

struct ShutdownMonitor::State {
    std::uint64_t epoch = 0;
    EventFlag completed;
    std::unique_ptr<platform::SignalHook> sigterm_hook;
    std::unique_ptr<platform::SignalHook> sigint_hook;
    bool console_handler = false;
};

namespace {

// Process-wide state in static storage, reached by the signal handlers, which may only touch
// lock-free atomics and may run on any thread at any time, also after their monitor was left.
// Each monitor gets a number (epoch) when it is entered. A request is the number of the monitor
// that was active when the handler ran: a mark only ever raised, so that a late request for an
// old monitor neither undoes a newer one's nor stops a run entered after it.
std::atomic<std::uint64_t> g_last_epoch{0};
std::atomic<std::uint64_t> g_active_epoch{0};  // 0: no monitor is active
std::atomic<std::uint64_t> g_requested_epoch{0};
std::atomic<std::uint64_t> g_interrupted_epoch{0};
// The session ends, or the hidden window was asked to close: every monitor, active now or
// entered later, counts as requested until the SessionEndStop that set it is gone.
std::atomic<bool> g_stopped_by_window{false};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void raise_to(std::atomic<std::uint64_t>& mark, std::uint64_t epoch) {
    std::uint64_t seen = mark.load();
    while (seen < epoch && !mark.compare_exchange_weak(seen, epoch)) {
    }
}

void on_sigterm() {
    raise_to(g_requested_epoch, g_active_epoch.load());
}

void on_sigint() {
    raise_to(g_interrupted_epoch, g_active_epoch.load());
}

// The active monitor's state for the console handler, which runs on a thread of the system's
// and waits on it: the handler holds it alive while it waits. The holder is never destroyed,
// so a handler that runs while the program exits still finds a valid (empty) slot.
struct ActiveSlot {
    std::mutex mutex;
    std::shared_ptr<ShutdownMonitor::State> state;
};

ActiveSlot& active_slot() {
    union Holder {
        ActiveSlot slot;
        Holder() : slot() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.slot;
}

std::shared_ptr<ShutdownMonitor::State> active_state() {
    ActiveSlot& slot = active_slot();
    const std::lock_guard lock(slot.mutex);
    return slot.state;
}

}  // namespace

ShutdownMonitor::ShutdownMonitor()
    : epoch_(g_last_epoch.fetch_add(1) + 1), state_(std::make_shared<State>()) {
    state_->epoch = epoch_;
    {
        ActiveSlot& slot = active_slot();
        const std::lock_guard lock(slot.mutex);
        slot.state = state_;
    }
    g_active_epoch.store(epoch_);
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
    std::uint64_t expected = epoch_;
    g_active_epoch.compare_exchange_strong(expected, 0);
    ActiveSlot& slot = active_slot();
    const std::lock_guard lock(slot.mutex);
    if (slot.state == state_) {
        slot.state.reset();
    }
}

bool ShutdownMonitor::requested() const {
    return g_requested_epoch.load() >= epoch_ || g_stopped_by_window.load();
}

bool ShutdownMonitor::interrupted() const {
    return g_interrupted_epoch.load() >= epoch_;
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
    raise_to(g_requested_epoch, state->epoch);
    state->completed.wait_for(CLOSE_EVENT_WAIT);
    return true;
}

SessionEndStop::SessionEndStop() : run_over_(std::make_shared<EventFlag>()) {
    SessionEndActions actions = this->actions();
    actions.block = [this](const std::string& reason) {
        return platform::block_session_end(window_handle_.load(), reason);
    };
    actions.unblock = [this] { platform::unblock_session_end(window_handle_.load()); };
    handler_ = std::make_unique<SessionEndHandler>(
        std::move(actions), std::string(SESSION_END_BLOCK_REASON), SESSION_END_WAIT);
    window_ =
        platform::SessionEndWindow::open({.query =
                                              [this](void* window) {
                                                  window_handle_.store(window);
                                                  return handler_->query_end_session();
                                              },
                                          .end =
                                              [this](void* window, bool ending) {
                                                  window_handle_.store(window);
                                                  handler_->end_session(ending);
                                              },
                                          .close = [this](void* /*window*/) { handle_close(); }});
}

SessionEndStop::~SessionEndStop() {
    run_over_->set();
    window_.reset();  // joins the window's thread, which no longer waits
    g_stopped_by_window.store(false);
}

SessionEndActions SessionEndStop::actions() const {
    SessionEndActions actions;
    actions.request_stop = [run_over = run_over_] {
        g_stopped_by_window.store(true);
        return !run_over->is_set();
    };
    actions.wait_stopped = [run_over = run_over_](std::chrono::milliseconds limit) {
        return run_over->wait_for(limit);
    };
    return actions;
}

void SessionEndStop::handle_close() const {
    g_stopped_by_window.store(true);
}

}  // namespace detail

SessionEndHandler::SessionEndHandler(SessionEndActions actions, std::string reason,
                                     std::chrono::milliseconds limit)
    : actions_(std::move(actions)), reason_(std::move(reason)), limit_(limit) {}

bool SessionEndHandler::query_end_session() {
    request_stop();
    return true;
}

void SessionEndHandler::end_session(bool ending) {
    if (ending) {
        request_stop();
        if (actions_.wait_stopped) {
            actions_.wait_stopped(limit_);
        }
    }
    unblock();
}

void SessionEndHandler::request_stop() {
    const bool tearing_down = actions_.request_stop && actions_.request_stop();
    if (tearing_down && !blocking_ && actions_.block) {
        blocking_ = actions_.block(reason_);
    }
}

void SessionEndHandler::unblock() {
    if (blocking_) {
        blocking_ = false;
        if (actions_.unblock) {
            actions_.unblock();
        }
    }
}

}  // namespace talo
