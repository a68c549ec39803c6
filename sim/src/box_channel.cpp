#include "box_channel.hpp"

#include <algorithm>
#include <chrono>

#include "vendor.hpp"

namespace talo::sim {

namespace {

std::uint64_t micros_since(Clock::time_point origin, Clock::time_point time) {
    if (time <= origin) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(time - origin).count());
}

ZCAN_RECEIVE_FD_DATA module_record(const ModuleFrame& frame, Clock::time_point opened_at) {
    ZCAN_RECEIVE_FD_DATA record{};
    record.frame.can_id = kModuleToHostId;
    record.frame.len = static_cast<std::uint8_t>(frame.data.size());
    record.frame.flags = kCanFdBrs;
    std::copy(frame.data.begin(), frame.data.end(), record.frame.data);
    record.timestamp = micros_since(opened_at, frame.time);
    return record;
}

HostFrame host_frame(const ZCAN_CANFD_FRAME& frame) {
    HostFrame out{.id = frame.can_id & kCanIdMask,
                  .to_module = (frame.can_id & (kCanEffFlag | kCanRtrFlag | kCanErrFlag)) == 0,
                  .fd = true,
                  .brs = (frame.flags & kCanFdBrs) != 0,
                  .length = frame.len};
    std::copy_n(frame.data, frame.len, out.data.begin());
    return out;
}

// What the bus tells the channel, made into ZCAN's records: the frames recorded as sent (and
// echoed, where the vendor does), and the module's frames in the receive queue.
class Delivery final : public BusListener {
public:
    Delivery(BoxChannel& channel, const DeviceView& device, SentLog& sent)
        : channel_(channel), device_(device), sent_(sent) {}

    void host_frame_done(HostFate fate, Clock::time_point at) override {
        auto sent = channel_.in_flight.front();
        channel_.in_flight.pop_front();
        if (fate == HostFate::dropped) {
            return;
        }
        sent.timestamp_us = micros_since(device_.opened_at, at);
        if (sent_.size() < kSentLimit) {
            sent_.push_back(sent);
        }
        if (fate == HostFate::sent && box_vendor().has_tx_echo &&
            (sent.frame.flags & kTxEchoFlag) != 0) {
            channel_.push(
                ZCAN_RECEIVE_FD_DATA{.frame = sent.frame, .timestamp = sent.timestamp_us});
        }
    }
    void module_frame(const ModuleFrame& frame) override {
        channel_.push(module_record(frame, device_.opened_at));
    }

private:
    BoxChannel& channel_;
    const DeviceView& device_;
    SentLog& sent_;
};

}  // namespace

void BoxChannel::set_up(ChannelBus new_bus, const BitRates& rates) {
    const auto controller = bus.controller();
    bus = std::move(new_bus);
    bus.controller() = controller;
    bus.set_rates(rates);
    open = true;
    started = false;
    queue.clear();
    in_flight.clear();
}

void BoxChannel::start(Bench& bench, std::uint32_t device_index, Clock::time_point now) {
    open = true;
    started = true;
    bench.faults().started({device_index, index}, now);
}

void BoxChannel::run(Bench& bench, const DeviceView& device, Clock::time_point now, SentLog& sent) {
    settle_bus_off(bench, device, now);
    if (started) {
        Delivery delivery(*this, device, sent);
        bus.run(surroundings(bench, device, now), now, delivery);
    }
    bench.log().flush_if_due(now);
}

std::uint32_t BoxChannel::send(Bench& bench, const DeviceView& device,
                               const ZCAN_TRANSMIT_FD_DATA* records, std::uint32_t count,
                               Clock::time_point now, SentLog& sent) {
    run(bench, device, now, sent);
    if (!started || records == nullptr || !device.online || bus.controller().bus_off()) {
        return 0;
    }
    Delivery delivery(*this, device, sent);
    const auto around = surroundings(bench, device, now);
    std::uint32_t accepted = 0;
    for (; accepted < count && records[accepted].frame.len <= kMaxPayload && bus.has_room();
         ++accepted) {
        const auto& record = records[accepted];
        in_flight.push_back(SentFrame{.device_index = device.index,
                                      .channel = index,
                                      .frame = record.frame,
                                      .transmit_type = record.transmit_type,
                                      .timestamp_us = 0});
        bus.transmit(host_frame(record.frame), around, now, delivery);
    }
    return accepted;
}

std::uint32_t BoxChannel::take(ZCAN_RECEIVE_FD_DATA* records, std::uint32_t capacity) {
    const auto taken = std::min<std::size_t>(capacity, queue.size());
    std::copy_n(queue.begin(), taken, records);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
    return static_cast<std::uint32_t>(taken);
}

Clock::time_point BoxChannel::wake_time(Bench& bench, const DeviceView& device,
                                        Clock::time_point now, Clock::time_point deadline) {
    auto wake = deadline;
    const auto soonest = [&](std::optional<Clock::time_point> time) {
        if (time) {
            wake = std::min(wake, std::max(*time, now));
        }
    };
    soonest(bus.next_event(surroundings(bench, device, now)));
    soonest(bench.faults().power_back_at(now));
    soonest(bench.faults().back_at(device.index, now));
    soonest(bench.log().flush_due());
    return wake;
}

void BoxChannel::stop(Bench& bench, const DeviceView& device, Clock::time_point now,
                      SentLog& sent) {
    settle_bus_off(bench, device, now);  // a bus-off that fell due is spent by the reset
    Delivery delivery(*this, device, sent);
    bus.reset(now, delivery);
    open = false;
    started = false;
    queue.clear();
}

void BoxChannel::push(const ZCAN_RECEIVE_FD_DATA& record) {
    if (queue.size() < kReceiveQueueLimit) {
        queue.push_back(record);
    }
}

void BoxChannel::settle_bus_off(Bench& bench, const DeviceView& device, Clock::time_point now) {
    if (started && bench.faults().take_bus_off({device.index, index}, now)) {
        bus.controller().go_bus_off();
    }
}

BusSurroundings BoxChannel::surroundings(Bench& bench, const DeviceView& device,
                                         Clock::time_point now) {
    return bench.surroundings({device.index, index}, device.settings, device.online, now);
}

}  // namespace talo::sim
