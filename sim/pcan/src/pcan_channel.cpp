#include "pcan_channel.hpp"

#include <algorithm>
#include <utility>

namespace talo::sim::pcan {

PcanChannel::PcanChannel(const BoxSettings& environment, ChannelBus bus,
                         Clock::time_point initialised_at)
    : environment_(environment),
      bus_(std::move(bus)),
      initialised_at_(initialised_at),
      signal_(std::make_unique<ReceiveSignal>()) {}

void PcanChannel::arrive(const Arrival& arrival) {
    if (!accepts(arrival.message)) {
        return;
    }
    // A full queue drops the new message and keeps the older ones; the arrival is announced all
    // the same.
    if (queue_.size() < kQueueLimit) {
        queue_.push_back(arrival);
    }
    announce(true);
}

std::optional<Arrival> PcanChannel::take() {
    if (queue_.empty()) {
        return std::nullopt;
    }
    Arrival oldest = queue_.front();
    queue_.pop_front();
    announce(false);
    return oldest;
}

void PcanChannel::reset(Clock::time_point now, BusListener& listener) {
    bus_.reset(now, listener);
    queue_.clear();
    announce(false);
}

void PcanChannel::set_state(BusState state) {
    if (state == BusState::bus_off) {
        bus_.controller().go_bus_off();
    } else {
        bus_.controller().set(state, 0, 0);
    }
}

Status PcanChannel::status() const {
    switch (bus_.controller().state()) {
        case BusState::warning:
            return kBusHeavy;
        case BusState::passive:
            return kBusPassive;
        case BusState::bus_off:
            return kBusOff;
        case BusState::active:
            break;
    }
    return kOk;
}

Status PcanChannel::receive_event(void* buffer, std::uint32_t length) const {
    return signal_->get(buffer, length);
}

Status PcanChannel::set_receive_event(const void* buffer, std::uint32_t length) {
    const Status status = signal_->set(buffer, length);
    if (status == kOk) {
        // Messages may have been waiting before the event was set; the new event has to learn of
        // them now.
        announce(!queue_.empty());
    }
    return status;
}

void PcanChannel::set_filter_open(bool open) {
    filter_ = open ? kFilterOpen : kFilterClose;
    ranges_.clear();
}

void PcanChannel::add_range(std::uint32_t from, std::uint32_t to, bool extended) {
    if (filter_ != kFilterCustom) {
        ranges_.clear();
        filter_ = kFilterCustom;
    }
    ranges_.push_back(Range{.from = from, .to = to, .extended = extended});
}

void PcanChannel::lose() {
    // Must be set before announce, which reads it.
    lost_ = true;
    announce(true);
}

bool PcanChannel::accepts(const TPCANMsgFD& message) const {
    switch (filter_) {
        case kFilterOpen:
            return true;
        case kFilterClose:
            return false;
        default:
            break;
    }
    const bool extended = (message.MSGTYPE & kTypeExtended) != 0;
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
        // Both ends belong to the range, and a standard range never admits an extended frame with
        // the same ID.
        return range.extended == extended && message.ID >= range.from && message.ID <= range.to;
    });
}

// A lost channel counts as one with messages waiting.
void PcanChannel::announce(bool arrived) {
    // With an empty queue a lost channel reports 1, so taking the last message does not clear the
    // signal.
    signal_->update(lost_ ? std::max<std::size_t>(queue_.size(), 1) : queue_.size(), arrived);
}

}  // namespace talo::sim::pcan
