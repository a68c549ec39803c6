/*
 * Holds the messages waiting for the host on one channel and keeps the receive signal in step with
 * them. A message passes the filter on its way into the queue, and take hands messages out in
 * order of arrival. Each change to the queue is followed by announce, which passes the new count
 * to the signal. The controller state is kept apart and does not stop messages from being queued
 * or taken here.
 */
#include "pcan_channel.hpp"

#include <algorithm>

namespace talo::sim::pcan {

PcanChannel::PcanChannel(const BoxSettings& environment)
    : environment_(environment), signal_(std::make_unique<ReceiveSignal>()) {}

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

// The filter, the echo setting and a loss of the device survive this.
void PcanChannel::reset() {
    queue_.clear();
    announce(false);
    state_ = ControllerState::active;
}

void PcanChannel::unacknowledged() {
    // Relies on the order of ControllerState: active and warning rise to passive, bus_off is
    // higher and stays.
    state_ = std::max(state_, ControllerState::passive);
}

Status PcanChannel::status() const {
    switch (state_) {
        case ControllerState::warning:
            return kBusHeavy;
        case ControllerState::passive:
            return kBusPassive;
        case ControllerState::bus_off:
            return kBusOff;
        case ControllerState::active:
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
