/*
 * Runs one bridge on a thread of its own and turns its log lines, reports and errors into messages
 * on a queue that the owner polls. Worker and thread each hold the `Shared` state, so either may
 * end first. Control goes the other way through the stop event, which the constructor places in
 * the run's configuration.
 */
#include "frontend/bridge_worker.hpp"

#include <atomic>
#include <iterator>
#include <utility>
#include <variant>

#include "bridge/bridge_run.hpp"
#include "bridge/handshake.hpp"
#include "platform/termination.hpp"
#include "transport/error_description.hpp"

namespace talo {

// Configuration, hooks and run function are filled in by the constructor before `start` creates
// the thread, so they need no lock; what changes later is atomic, an event or the locked queue.
struct BridgeWorker::Shared {
    std::shared_ptr<MessageQueue> messages;
    std::shared_ptr<EventFlag> stop_event = std::make_shared<EventFlag>();
    UdpBridgeConfig config;
    Run run;
    std::atomic<bool> running{false};
    EventFlag ended;  // set when the thread body returns
};

namespace {

constexpr const char* kThreadName = "talo-canfd-bridge";

void thread_body(const std::shared_ptr<BridgeWorker::Shared>& shared) {
    platform::set_current_thread_name(kThreadName);
    // Stays 1 when the run throws, so the stopped message reports a failure.
    int exit_code = 1;
    try {
        exit_code = shared->run(shared->config);
    } catch (const HandshakeTimeoutError& error) {
        // The hint goes in before the error, so a reader of the queue gets it first.
        shared->messages->put(HintEntry{error.hint()});
        shared->messages->put(ErrorEntry{describe_error(std::current_exception())});
    } catch (...) {
        shared->messages->put(ErrorEntry{describe_error(std::current_exception())});
    }
    // The order matters: whoever sees `running()` turn false finds the stopped message already
    // queued, and whoever sees `ended` set finds `running()` false.
    shared->messages->put(StoppedEntry{exit_code});
    shared->running.store(false);
    shared->ended.set();
}

}  // namespace

std::string_view message_kind(const WorkerMessage& message) {
    constexpr std::string_view kNames[] = {"log",   "status",  "phase",  "hint",
                                           "error", "stopped", "adapter"};
    // Names are picked by the variant's index, so they must follow the order of its alternatives;
    // this checks only that the counts agree.
    static_assert(std::size(kNames) == std::variant_size_v<WorkerMessage>);
    return kNames[message.index()];
}

// The pointer leads into `message` itself and is valid only while that message lives unchanged. It
// is null for kinds without a text.
const std::string* message_text(const WorkerMessage& message) {
    if (const auto* log = std::get_if<LogEntry>(&message)) {
        return &log->text;
    }
    if (const auto* hint = std::get_if<HintEntry>(&message)) {
        return &hint->text;
    }
    if (const auto* error = std::get_if<ErrorEntry>(&message)) {
        return &error->text;
    }
    return nullptr;
}

void MessageQueue::put(WorkerMessage message) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(message));
}

// Does not wait for a message: an empty queue gives an absent result at once.
std::optional<WorkerMessage> MessageQueue::try_get() {
    const std::lock_guard lock(mutex_);
    if (entries_.empty()) {
        return std::nullopt;
    }
    WorkerMessage message = std::move(entries_.front());
    entries_.pop_front();
    return message;
}

BridgeWorker::BridgeWorker(const UdpBridgeConfig& config, std::shared_ptr<MessageQueue> messages,
                           Run run)
    : shared_(std::make_shared<Shared>()) {
    shared_->messages = std::move(messages);
    shared_->config = config;
    // Replaces the event the caller's configuration may carry, so that `stop` reaches this run.
    shared_->config.stop_event = shared_->stop_event;
    // The hook holds the queue, not the worker, so a run that outlives its worker stays sound.
    shared_->config.log_handler = [queue = shared_->messages](const std::string& line) {
        queue->put(LogEntry{line});
    };
    shared_->config.status_handler = [queue = shared_->messages](const RunReport& report) {
        if (const auto* status = std::get_if<BridgeStatus>(&report)) {
            queue->put(StatusEntry{*status});
        } else if (const auto* phase = std::get_if<RunPhase>(&report)) {
            queue->put(PhaseEntry{*phase});
        } else {
            queue->put(AdapterEntry{std::get<AdapterOpened>(report).capabilities});
        }
    };
    // An empty `run` selects the real bridge; another function can stand in for it.
    shared_->run =
        run ? std::move(run) : Run([](const UdpBridgeConfig& c) { return run_udp_bridge(c); });
}

BridgeWorker::~BridgeWorker() {
    if (!thread_.joinable()) {
        return;
    }
    // A running thread is detached so that the destructor does not wait for the bridge; the
    // thread's own pointer keeps `Shared` alive. Otherwise the join waits only for the last steps
    // of the thread body.
    if (running()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void BridgeWorker::start() {
    // Set before the thread exists, so a run that ends at once cannot have its false overwritten.
    shared_->running.store(true);
    thread_ = std::thread(thread_body, shared_);
}

void BridgeWorker::stop() {
    shared_->stop_event->set();
}

bool BridgeWorker::running() const {
    return shared_->running.load();
}

bool BridgeWorker::wait_for_end(std::chrono::milliseconds limit) {
    // Not joinable means never started or already joined, so there is nothing to wait for and a
    // repeated call returns true.
    if (!thread_.joinable()) {
        return true;
    }
    if (!shared_->ended.wait_for(limit)) {
        return false;
    }
    // Short, because `ended` is the last thing the thread body sets.
    thread_.join();
    return true;
}

const UdpBridgeConfig& BridgeWorker::config() const {
    return shared_->config;
}

}  // namespace talo
