#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "bench.hpp"
#include "zcan_records.hpp"

// One channel of the virtual box: its receive queue and its bus, in ZCAN's records. The box
// holds it under its lock and tells it about its device.
namespace talo::sim {

// A frame the box accepted from the host, where it went and when.
struct SentFrame {
    std::uint32_t device_index = 0;
    std::uint32_t channel = 0;
    ZCAN_CANFD_FRAME frame{};
    std::uint32_t transmit_type = 0;
    std::uint64_t timestamp_us = 0;
};

// Every frame the box recorded as sent, on every device and channel.
using SentLog = std::vector<SentFrame>;

inline constexpr std::size_t kSentLimit = 100'000;
inline constexpr std::size_t kReceiveQueueLimit = 10'000;

// The channel's device as the channel needs to know it.
struct DeviceView {
    std::uint32_t index = 0;
    Clock::time_point opened_at;
    BoxSettings settings;
    bool online = true;
};

struct BoxChannel {
    std::uintptr_t handle = 0;
    std::uint32_t index = 0;
    bool open = false;
    bool started = false;
    ChannelBus bus;  // its controller lasts until reset or closed
    std::deque<ZCAN_RECEIVE_FD_DATA> queue;
    std::deque<SentFrame> in_flight;  // handed over, not yet off the bus

    // ZCAN_InitCAN: a new bus at `rates` (the controller stays), an empty queue.
    void set_up(ChannelBus new_bus, const BitRates& rates);
    // ZCAN_StartCAN: open and started; the first start starts the environment's bus-off time.
    void start(Bench& bench, std::uint32_t device_index, Clock::time_point now);
    // Plays the bus up to `now`: a bus-off that fell due, telemetry, frames that ended.
    void run(Bench& bench, const DeviceView& device, Clock::time_point now, SentLog& sent);
    // ZCAN_TransmitFD: the records in order up to one whose length is above 64, or until the
    // transmit queue is full; the count taken.
    std::uint32_t send(Bench& bench, const DeviceView& device, const ZCAN_TRANSMIT_FD_DATA* records,
                       std::uint32_t count, Clock::time_point now, SentLog& sent);
    // Up to `capacity` queued records, oldest first; the count.
    std::uint32_t take(ZCAN_RECEIVE_FD_DATA* records, std::uint32_t capacity);
    // When a receive that waits on the channel must look again, at the latest `deadline`.
    Clock::time_point wake_time(Bench& bench, const DeviceView& device, Clock::time_point now,
                                Clock::time_point deadline);
    // ZCAN_ResetCAN: no longer open, the controller error active, everything queued dropped.
    void stop(Bench& bench, const DeviceView& device, Clock::time_point now, SentLog& sent);
    void push(const ZCAN_RECEIVE_FD_DATA& record);
    // Puts a started channel bus-off when the environment's time has run out.
    void settle_bus_off(Bench& bench, const DeviceView& device, Clock::time_point now);

private:
    BusSurroundings surroundings(Bench& bench, const DeviceView& device, Clock::time_point now);
};

}  // namespace talo::sim
