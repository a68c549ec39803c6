/*
 * Carries frames between the host and the module of one channel and reports their fate to a
 * listener. With a speed, frames wait in timing_ and are delivered by run() once their bit time is
 * over; without one, they are delivered inside the call that sends them. host_frames_ and
 * module_frames_ hold the contents of what timing_ has queued, in the same order, so they must be
 * pushed, popped and cleared together with it.
 */
#include "channel_bus.hpp"

#include <algorithm>
#include <chrono>

#include "transport/bus_load.hpp"

namespace talo::sim {

ChannelBus::ChannelBus(bool timed, std::size_t tx_queue_frames)
    : timed_(timed), timing_(tx_queue_frames, kModuleQueueFrames) {}

bool ChannelBus::has_room() const {
    return !timed_ || timing_.room(BusSide::host) > 0;
}

void ChannelBus::transmit(const HostFrame& frame, const BusSurroundings& around,
                          Clock::time_point now, BusListener& listener) {
    if (!timed_) {
        host_frame_ends(frame, around, now, listener);
        return;
    }
    if (timing_.queue(BusSide::host, frame.id, hold(frame.id, frame.payload(), frame.fd, frame.brs),
                      now)) {
        // Kept only if timing_ took the frame; an extra entry here would pair every later turn
        // with the wrong frame.
        host_frames_.push_back(frame);
    }
}

void ChannelBus::run(const BusSurroundings& around, Clock::time_point now, BusListener& listener) {
    auto& module = *around.module;
    if (!around.module_ready || around.settings.nobody_on_bus) {
        module.restart_telemetry();  // nothing falls due before the module has power, or is there
    } else {
        // Telemetry that has fallen due is queued before the turns are played, so that it can
        // compete for the bus at the boundaries up to `now`.
        for (const auto& frame : module.telemetry(around.settings, now)) {
            send_module_frame(frame, around, now, listener);
        }
    }
    // Each frame is handled at the time it ended, not at `now`. An answer to a host frame is thus
    // queued from that moment on, before the next turn is asked for, and can itself end within
    // this same loop. Without a speed timing_ stays empty and the loop does nothing.
    while (const auto turn = timing_.ended_by(now)) {
        if (turn->side == BusSide::host) {
            const auto frame = host_frames_.front();
            host_frames_.pop_front();
            host_frame_ends(frame, around, turn->end, listener);
        } else {
            auto frame = std::move(module_frames_.front());
            module_frames_.pop_front();
            // The frame's time was when it was ready to go; the listener gets the time it left the
            // bus.
            frame.time = turn->end;
            module_frame_arrives(frame, around, turn->end, listener);
        }
    }
}

std::optional<Clock::time_point> ChannelBus::next_event(const BusSurroundings& around) const {
    std::optional<Clock::time_point> next = timing_.next_end();
    // Telemetry that could not arrive gives no reason to wake up, but frames already queued still
    // do.
    if (reaches(around)) {
        if (const auto due = around.module->next_due(around.settings)) {
            next = next ? std::min(*next, *due) : *due;
        }
    }
    return next;
}

void ChannelBus::reset(Clock::time_point now, BusListener& listener) {
    // Each waiting host frame is reported as dropped before the queues are emptied, the one on the
    // bus included; the module's frames vanish without a report.
    for (std::size_t i = 0; i < host_frames_.size(); ++i) {
        listener.host_frame_done(HostFate::dropped, now);
    }
    host_frames_.clear();
    module_frames_.clear();
    timing_.clear();
    controller_ = BusController{};
}

bool ChannelBus::reaches(const BusSurroundings& around) const {
    return around.plugged && around.module_ready && !around.settings.nobody_on_bus &&
           !controller_.bus_off();
}

// Without a speed the module hears the frame and answers at once, after the box has recorded it
// (and echoed it, where the vendor does).
void ChannelBus::host_frame_ends(const HostFrame& frame, const BusSurroundings& around,
                                 Clock::time_point at, BusListener& listener) {
    // Judged when the frame ends, not when it was queued: a box unplugged or bus-off by then drops
    // it, and nothing is logged.
    if (!around.plugged || controller_.bus_off()) {
        listener.host_frame_done(HostFate::dropped, at);
        return;
    }
    if (around.log != nullptr) {
        around.log->write(at, BusDirection::tx, frame.id, frame.length);
    }
    if (around.settings.nobody_on_bus) {
        controller_.unacknowledged();
        listener.host_frame_done(HostFate::unacknowledged, at);
        return;
    }
    // Sent does not depend on the module having power: only a bus with nobody on it leaves a frame
    // unacknowledged. A module without power just does not hear it.
    listener.host_frame_done(HostFate::sent, at);
    if (frame.to_module && around.module_ready) {
        for (const auto& answer :
             around.module->hear(frame.id, frame.payload(), around.settings, at)) {
            send_module_frame(answer, around, at, listener);
        }
    }
}

void ChannelBus::send_module_frame(const ModuleFrame& frame, const BusSurroundings& around,
                                   Clock::time_point now, BusListener& listener) {
    if (!timed_) {
        module_frame_arrives(frame, around, now, listener);
        return;
    }
    // Module frames are timed as CAN FD with bit rate switching and may go from their own time on.
    // When the module's queue is full the frame is lost.
    if (timing_.queue(BusSide::module, kModuleToHostId,
                      hold(kModuleToHostId, frame.data, true, true), frame.time)) {
        module_frames_.push_back(frame);
    }
}

void ChannelBus::module_frame_arrives(const ModuleFrame& frame, const BusSurroundings& around,
                                      Clock::time_point at, BusListener& listener) {
    // Checked on arrival, so a module frame that finds the box unplugged or bus-off has used its
    // bus time but is neither logged nor delivered.
    if (!reaches(around)) {
        return;
    }
    if (around.log != nullptr) {
        around.log->write(at, BusDirection::rx, kModuleToHostId, frame.data.size());
    }
    listener.module_frame(frame);
}

Clock::duration ChannelBus::hold(std::uint32_t id, std::span<const std::uint8_t> payload, bool fd,
                                 bool brs) const {
    const FrameTimer timer(rates_.nominal, rates_.data);
    // The timer's seconds are a floating-point number; the cast cuts them down to whole clock
    // ticks.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timer.seconds(id, payload, fd, brs)));
}

}  // namespace talo::sim
