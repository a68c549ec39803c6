// The control functions of the virtual PCAN-Basic: what a test changes and reads back, beside the
// library functions of virtual_pcan.cpp.
#include "virtual_pcan.hpp"

namespace talo::sim::pcan {

// Clears everything under one hold of the lock, so no other call sees channels gone but the old
// bench still there.
void VirtualPcan::reset() {
    // Declared before the lock so that it is destroyed after it: the join in its destructor then
    // runs with the mutex free, and a ticker thread waiting for that mutex can still finish.
    std::jthread finished;
    const std::lock_guard lock(mutex_);
    channels_.clear();
    bench_.reset();
    controls_ = Controls{};
    calls_.clear();
    last_bitrate_.clear();
    written_.clear();
    finished = ticker_.stop();
}

void VirtualPcan::control(const std::function<void(Controls&, Bench&, Clock::time_point)>& change) {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    strike(now);
    change(controls_, bench_, now);
    // Struck again with the same `now`, so a fault that `change` makes due at once reaches the
    // channels before the caller's next call.
    strike(now);
    changed();
}

bool VirtualPcan::with_channel(Handle handle,
                               const std::function<void(PcanChannel&, Bench&)>& change) {
    const std::lock_guard lock(mutex_);
    strike(Clock::now());
    PcanChannel* channel = find(handle);
    if (channel == nullptr) {
        return false;
    }
    // `change` runs with the non-recursive mutex held, so it must not call back into a locking
    // member.
    change(*channel, bench_);
    changed();
    return true;
}

// Asks the bench, not `channels_`, so the channel need not be initialised.
bool VirtualPcan::module_on_canfd(Handle handle) {
    const std::lock_guard lock(mutex_);
    return bench_.module_on_canfd(key_of(handle), Clock::now());
}

// Zero means either an empty queue or a channel that is not initialised.
std::size_t VirtualPcan::waiting(Handle handle) {
    const std::lock_guard lock(mutex_);
    const PcanChannel* channel = find(handle);
    return channel == nullptr ? 0 : channel->waiting();
}

unsigned VirtualPcan::open_channels() {
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned>(channels_.size());
}

std::string VirtualPcan::last_bitrate() {
    const std::lock_guard lock(mutex_);
    return last_bitrate_;
}

bool VirtualPcan::echo_frames(Handle handle) {
    const std::lock_guard lock(mutex_);
    const PcanChannel* channel = find(handle);
    return channel != nullptr && channel->echo();
}

std::size_t VirtualPcan::call_count(std::string_view function) {
    const std::lock_guard lock(mutex_);
    return calls_.count(function);
}

std::optional<Written> VirtualPcan::transmitted(std::size_t index) {
    const std::lock_guard lock(mutex_);
    // Indexes count from zero: with two frames written, 2 already gives nullopt.
    if (index >= written_.size()) {
        return std::nullopt;
    }
    return written_[index];
}

std::size_t VirtualPcan::transmitted_count() {
    const std::lock_guard lock(mutex_);
    return written_.size();
}

}  // namespace talo::sim::pcan
