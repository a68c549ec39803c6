#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/readiness.hpp"
#include "transport/adapter.hpp"

namespace talo::testing {

// A simulated module on an in-memory CAN FD bus. The test side and the adapter side may run on
// different threads; every member is safe to call from either.
class MemoryModule {
public:
    enum class Answer { accept, refuse, silent };
    enum class Operation { open, close, send, recv, flush, check_state };

    explicit MemoryModule(std::int64_t module_id = 1) : module_id_(module_id) {}

    // How the module answers handshake requests for its own ID (other IDs get nothing).
    void set_answer(Answer answer);
    // Makes the next call of `operation` throw `error` (once).
    void fail_next(Operation operation, std::exception_ptr error);
    // Makes every call of `operation` throw `error` from now on.
    void fail_always(Operation operation, std::exception_ptr error);
    // Forgets every failure set for `operation`: a box plugged back in, a bus that recovered.
    void stop_failing(Operation operation);

    // Whether the adapter offers a wait handle that is signalled while frames wait (it does by
    // default); without one it stands for a driver that can only be polled.
    void set_signals_frames(bool signals);
    // Makes the wait handle behave as a driver's auto-reset event: signalled when frames are
    // queued, and used up by the next receive whatever it finds (the wait that saw it would
    // have used it up), so that frames still queued then signal nothing more.
    void set_signal_auto_reset(bool auto_reset);

    // What the adapter's state query answers while it is open (unknown while closed); unknown
    // until set.
    void set_bus_state(const BusState& state);
    // Error frames the adapter reports having read and dropped; an open counts anew.
    void add_error_frames(std::uint64_t count);

    // Puts a frame into the adapter's receive queue.
    void push_rx(const CanFdFrame& frame);
    // Puts frames into the receive queue at once, as a driver's queue fills between two looks.
    // An empty entry stands for a frame that the adapter reads and drops (as a vendor's adapter
    // drops an extended, remote or error frame): that receive returns a dropped record at once.
    void push_rx(const std::vector<std::optional<CanFdFrame>>& frames);
    // Cuts a byte stream into frames of `chunk` bytes on 0x790, as a module streams telemetry.
    void push_stream(const Bytes& stream, std::size_t chunk, std::int64_t id = 0x790);

    std::vector<CanFdFrame> sent() const;
    std::size_t sent_count() const;
    void clear_sent();
    // Frames sent on the given identifier, after the handshake requests were taken out.
    std::vector<CanFdFrame> sent_data(std::int64_t id = 0x791) const;
    // Handshake requests received, as their command bytes, in order.
    std::vector<int> handshake_commands() const;
    std::size_t rx_pending() const;
    int open_count() const;
    int close_count() const;
    int flush_count() const;
    int check_state_count() const;
    bool is_open() const;
    bool on_canfd() const;
    // Polls `predicate` until it holds or the time is up.
    bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

    // Adapter side.
    std::unique_ptr<CanFdAdapter> make_adapter();
    void adapter_open(const BusConfig& config);
    void adapter_close();
    void adapter_send(const CanFdFrame& frame);
    Received adapter_recv(int timeout_ms);
    void adapter_flush();
    void adapter_check_state();
    BusState adapter_bus_state() const;
    std::uint64_t adapter_error_frames() const;
    std::optional<platform::WaitHandle> adapter_wait_handle() const;

private:
    void maybe_fail(Operation operation);  // caller holds the lock
    void changed();                        // caller holds the lock
    void queued();                         // caller holds the lock; frames were queued

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t module_id_;
    Answer answer_ = Answer::accept;
    std::vector<std::pair<Operation, std::exception_ptr>> fail_once_;
    std::vector<std::pair<Operation, std::exception_ptr>> fail_always_;
    std::deque<std::optional<CanFdFrame>> rx_;  // nothing: a frame the adapter drops
    std::vector<CanFdFrame> sent_;
    std::vector<int> handshake_commands_;
    int open_count_ = 0;
    int close_count_ = 0;
    int flush_count_ = 0;
    int check_state_count_ = 0;
    bool open_ = false;
    bool on_canfd_ = false;
    BusState bus_state_{};
    std::uint64_t error_frames_ = 0;
    bool signals_frames_ = true;
    bool signal_auto_reset_ = false;
    // Open, nothing to receive and no failure to raise: a look at the queue can answer at once.
    std::atomic<bool> idle_{false};
    platform::WakeSignal rx_signal_;  // set while rx_ holds frames
};

}  // namespace talo::testing
