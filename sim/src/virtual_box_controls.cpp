// The control functions of the virtual box: what a test changes and reads back, beside the
// driver functions of virtual_box.cpp.
#include "virtual_box.hpp"

namespace talo::sim {

// The whole reset happens under one lock, so no other call can see the devices gone while the old
// controls or logs are still there. The final wake lets a receive that was waiting look at the box
// again instead of sleeping on.
void VirtualBox::reset() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    bench_.reset();
    controls_ = Controls{};
    calls_.clear();
    calls_.file().close();
    sent_.clear();
    changed_.notify_all();
}

// `change` runs with the lock held and the mutex is not recursive, so it must work through its
// arguments and not call a member of the box.
void VirtualBox::control(const std::function<void(Controls&, Bench&, Clock::time_point)>& change) {
    std::lock_guard lock(mutex_);
    change(controls_, bench_, Clock::now());
    changed_.notify_all();
}

bool VirtualBox::with_open_channel(std::uint32_t device_index, std::uint32_t channel_index,
                                   const std::function<void(Channel&, Bench&)>& change) {
    std::lock_guard lock(mutex_);
    Channel* channel = devices_.find_open(device_index, channel_index);
    if (channel == nullptr) {
        return false;
    }
    change(*channel, bench_);
    changed_.notify_all();  // a receive that waits may have a record, or telemetry to wait for
    return true;
}

// The buses are played up to now first, so the answer reflects what has happened on them by this
// call.
bool VirtualBox::module_on_canfd(std::uint32_t device_index, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    play(Clock::now());
    return bench_.module_on_canfd({device_index, channel}, Clock::now());
}

unsigned VirtualBox::open_devices() {
    std::lock_guard lock(mutex_);
    return devices_.open_devices();
}

unsigned VirtualBox::open_channels() {
    std::lock_guard lock(mutex_);
    return devices_.open_channels();
}

std::size_t VirtualBox::call_count(std::string_view function) {
    std::lock_guard lock(mutex_);
    return calls_.count(function);
}

std::string VirtualBox::call_log(std::string_view function) {
    std::lock_guard lock(mutex_);
    return calls_.text(function);
}

std::size_t VirtualBox::transmitted_count() {
    std::lock_guard lock(mutex_);
    play(Clock::now());
    return sent_.size();
}

// The index is checked after playing, under the same lock, so the size cannot change before the
// read. The frame is returned by value.
std::optional<SentFrame> VirtualBox::transmitted(std::size_t index) {
    std::lock_guard lock(mutex_);
    play(Clock::now());
    if (index >= sent_.size()) {
        return std::nullopt;
    }
    return sent_[index];
}

// Unlike reset, this leaves devices, bench and controls alone and does not close the call log's
// file.
void VirtualBox::clear_logs() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    sent_.clear();
}

}  // namespace talo::sim
