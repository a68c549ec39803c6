#include "support/memory_module.hpp"

#include <algorithm>
#include <thread>

#include "transport/errors.hpp"

namespace talo::testing {

namespace {

class MemoryAdapter final : public CanFdAdapter {
public:
    explicit MemoryAdapter(MemoryModule& module) : module_(module) {}

    void open(const BusConfig& config) override { module_.adapter_open(config); }
    void close() override { module_.adapter_close(); }
    void send_fd(const CanFdFrame& frame) override { module_.adapter_send(frame); }
    Received recv(int timeout_ms) override { return module_.adapter_recv(timeout_ms); }
    void flush_rx() override { module_.adapter_flush(); }
    void check_bus_state() override { module_.adapter_check_state(); }
    BusState bus_state() const override { return module_.adapter_bus_state(); }
    std::uint64_t error_frames_received() const override { return module_.adapter_error_frames(); }
    std::optional<platform::WaitHandle> receive_wait_handle() const override {
        return module_.adapter_wait_handle();
    }
    std::vector<ChannelInfo> enumerate_channels() override {
        return {ChannelInfo{.adapter = "memory", .channel = "MEM0"}};
    }
    void set_filters(const std::vector<CanFilter>&) override {}
    AdapterCapabilities get_capabilities() const override {
        return AdapterCapabilities{
            .supports_can_fd = true, .max_dlc = 64, .driver_name = "memory", .vendor = "test"};
    }

private:
    MemoryModule& module_;
};

// The form is AB, command, module ID, FB, with command 0 or 1. The size is tested first, so the
// indexing stays in range for shorter payloads. The module ID is not looked at here.
bool is_handshake_request(const CanFdFrame& frame) {
    const auto& d = frame.data();
    return d.size() == 4 && d[0] == 0xAB && d[3] == 0xFB && d[1] <= 1;
}

}  // namespace

void MemoryModule::set_answer(Answer answer) {
    const std::lock_guard lock(mutex_);
    answer_ = answer;
}

void MemoryModule::fail_next(Operation operation, std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    fail_once_.emplace_back(operation, std::move(error));
    // Clearing idle_ sends the next zero-timeout receive down the locked path, where maybe_fail()
    // can throw. Left set, the shortcut in adapter_recv() would return nothing and the failure
    // would stay pending.
    idle_.store(false);
}

void MemoryModule::fail_always(Operation operation, std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    fail_always_.emplace_back(operation, std::move(error));
    idle_.store(false);
}

void MemoryModule::stop_failing(Operation operation) {
    const std::lock_guard lock(mutex_);
    const auto matches = [operation](const auto& entry) { return entry.first == operation; };
    std::erase_if(fail_once_, matches);
    std::erase_if(fail_always_, matches);
    // With the failures gone the queue may count as idle again, so the flag has to be worked out
    // anew.
    changed();
}

void MemoryModule::set_bus_state(const BusState& state) {
    const std::lock_guard lock(mutex_);
    bus_state_ = state;
}

void MemoryModule::add_error_frames(std::uint64_t count) {
    const std::lock_guard lock(mutex_);
    error_frames_ += count;
}

void MemoryModule::push_rx(const CanFdFrame& frame) {
    const std::lock_guard lock(mutex_);
    rx_.emplace_back(frame);
    queued();
}

void MemoryModule::push_rx(const std::vector<std::optional<CanFdFrame>>& frames) {
    const std::lock_guard lock(mutex_);
    // The whole batch goes in under one lock, so a receiver can't see only part of it.
    rx_.insert(rx_.end(), frames.begin(), frames.end());
    queued();
}

// The last frame takes what is left: 150 bytes with a chunk of 64 give frames of 64, 64 and 22
// bytes. The chunk must be at least 1, or the offset would not advance, and at most 64, the
// longest payload a CanFdFrame accepts.
void MemoryModule::push_stream(const Bytes& stream, std::size_t chunk, std::int64_t id) {
    const std::lock_guard lock(mutex_);
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
        const auto end = std::min(stream.size(), offset + chunk);
        rx_.emplace_back(CanFdFrame(id, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                                              stream.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    queued();
}

std::vector<CanFdFrame> MemoryModule::sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
}

std::size_t MemoryModule::sent_count() const {
    const std::lock_guard lock(mutex_);
    return sent_.size();
}

void MemoryModule::clear_sent() {
    const std::lock_guard lock(mutex_);
    sent_.clear();
}

std::vector<CanFdFrame> MemoryModule::sent_data(std::int64_t id) const {
    const std::lock_guard lock(mutex_);
    std::vector<CanFdFrame> data;
    for (const auto& frame : sent_) {
        if (frame.arbitration_id() == id && !is_handshake_request(frame)) {
            data.push_back(frame);
        }
    }
    return data;
}

std::vector<int> MemoryModule::handshake_commands() const {
    const std::lock_guard lock(mutex_);
    return handshake_commands_;
}

std::size_t MemoryModule::rx_pending() const {
    const std::lock_guard lock(mutex_);
    return rx_.size();
}

int MemoryModule::open_count() const {
    const std::lock_guard lock(mutex_);
    return open_count_;
}

int MemoryModule::close_count() const {
    const std::lock_guard lock(mutex_);
    return close_count_;
}

int MemoryModule::flush_count() const {
    const std::lock_guard lock(mutex_);
    return flush_count_;
}

int MemoryModule::check_state_count() const {
    const std::lock_guard lock(mutex_);
    return check_state_count_;
}

bool MemoryModule::is_open() const {
    const std::lock_guard lock(mutex_);
    return open_;
}

bool MemoryModule::on_canfd() const {
    const std::lock_guard lock(mutex_);
    return on_canfd_;
}

// The predicate runs without the mutex held, so it may call the locking getters such as
// sent_count(). It is tested before the deadline, so even a zero timeout gives it one try.
bool MemoryModule::wait_until(const std::function<bool()>& predicate,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::unique_ptr<CanFdAdapter> MemoryModule::make_adapter() {
    return std::make_unique<MemoryAdapter>(*this);
}

void MemoryModule::adapter_open(const BusConfig&) {
    const std::lock_guard lock(mutex_);
    // Failing comes first, so an open that throws is not counted and leaves the state as it was.
    maybe_fail(Operation::open);
    ++open_count_;
    // The receive queue is left alone, so frames pushed before the open can still be received
    // after it.
    open_ = true;
    error_frames_ = 0;
    changed();
}

void MemoryModule::adapter_close() {
    const std::lock_guard lock(mutex_);
    ++close_count_;
    open_ = false;
    changed();
    // Failing comes last here: a close that throws has still been counted and has still closed the
    // bus.
    maybe_fail(Operation::close);
}

void MemoryModule::adapter_send(const CanFdFrame& frame) {
    const std::lock_guard lock(mutex_);
    if (!open_) {
        throw TransportError("内存适配器尚未打开");
    }
    // A send that fails is not recorded in sent_ and gets no handshake reply.
    maybe_fail(Operation::send);
    sent_.push_back(frame);
    if (is_handshake_request(frame) && frame.arbitration_id() == 0x791) {
        const int command = frame.data()[1];
        // The command is noted before the module ID and the answer mode are looked at, so requests
        // for other modules and unanswered ones are listed too.
        handshake_commands_.push_back(command);
        if (frame.data()[2] == module_id_ && answer_ != Answer::silent) {
            // The reply carries the command in its low bits. With module ID 1, AB 01 01 FB is
            // answered by AB 81 01 FB when accepted and by AB C1 01 FB when refused.
            const std::uint8_t base = answer_ == Answer::accept ? 0x80 : 0xC0;
            rx_.emplace_back(CanFdFrame(
                0x790,
                Bytes{0xAB, static_cast<std::uint8_t>(base | command), frame.data()[2], 0xFB}));
            if (answer_ == Answer::accept) {
                // Command 1 switches to CAN FD and command 0 switches back. The mode changes as
                // the reply is queued, before anyone has received it.
                on_canfd_ = command == 1;
            }
            queued();
        }
    }
    changed();
}

Received MemoryModule::adapter_recv(int timeout_ms) {
    // A look at an empty queue takes no lock, as a driver's would not keep its writer waiting.
    if (timeout_ms <= 0 && idle_.load()) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    if (!open_) {
        throw TransportError("内存适配器尚未打开");
    }
    maybe_fail(Operation::recv);
    if (signal_auto_reset_) {
        rx_signal_.reset();
    }
    if (rx_.empty() && timeout_ms > 0) {
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return !rx_.empty(); });
    }
    if (rx_.empty()) {
        return std::nullopt;
    }
    const std::optional<CanFdFrame> frame = rx_.front();
    rx_.pop_front();
    changed();
    if (!frame) {
        return Received::dropped_record();
    }
    return *frame;
}

void MemoryModule::adapter_flush() {
    const std::lock_guard lock(mutex_);
    if (!open_) {
        throw TransportError("内存适配器尚未打开");
    }
    ++flush_count_;
    // The attempt is already counted, but a flush that throws leaves the queued frames in place.
    maybe_fail(Operation::flush);
    rx_.clear();
    changed();
}

void MemoryModule::adapter_check_state() {
    const std::lock_guard lock(mutex_);
    // A closed bus is neither counted nor made to fail, unlike send, receive and flush, which
    // throw when closed.
    if (!open_) {
        return;
    }
    ++check_state_count_;
    maybe_fail(Operation::check_state);
}

BusState MemoryModule::adapter_bus_state() const {
    const std::lock_guard lock(mutex_);
    return open_ ? bus_state_ : BusState{};
}

std::uint64_t MemoryModule::adapter_error_frames() const {
    const std::lock_guard lock(mutex_);
    return error_frames_;
}

// One-time failures go before lasting ones, and those for the same operation are raised in the
// order they were set.
void MemoryModule::maybe_fail(Operation operation) {
    const auto once =
        std::find_if(fail_once_.begin(), fail_once_.end(),
                     [operation](const auto& entry) { return entry.first == operation; });
    if (once != fail_once_.end()) {
        // The pointer is copied because erasing the entry destroys the one stored in it.
        const auto error = once->second;
        fail_once_.erase(once);
        std::rethrow_exception(error);
    }
    for (const auto& [op, error] : fail_always_) {
        if (op == operation) {
            std::rethrow_exception(error);
        }
    }
}

void MemoryModule::changed() {
    idle_.store(open_ && rx_.empty() && fail_once_.empty() && fail_always_.empty());
    // An auto-reset signal is set only as frames are queued.
    if (rx_.empty() || !signals_frames_) {
        rx_signal_.reset();
    } else if (!signal_auto_reset_) {
        rx_signal_.set();
    }
    changed_.notify_all();
}

// The signal is set before changed() runs, so if an empty batch was pushed onto an empty queue,
// changed() clears it again.
void MemoryModule::queued() {
    if (signals_frames_ && signal_auto_reset_) {
        rx_signal_.set();
    }
    changed();
}

void MemoryModule::set_signals_frames(bool signals) {
    const std::lock_guard lock(mutex_);
    signals_frames_ = signals;
    // Applies the setting to frames already waiting: their signal is set or cleared now, not at
    // the next push.
    changed();
}

void MemoryModule::set_signal_auto_reset(bool auto_reset) {
    const std::lock_guard lock(mutex_);
    signal_auto_reset_ = auto_reset;
    changed();
}

std::optional<platform::WaitHandle> MemoryModule::adapter_wait_handle() const {
    const std::lock_guard lock(mutex_);
    if (!open_ || !signals_frames_) {
        return std::nullopt;
    }
    return rx_signal_.handle();
}

}  // namespace talo::testing
