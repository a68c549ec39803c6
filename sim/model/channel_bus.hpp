#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "bus_controller.hpp"
#include "bus_log.hpp"
#include "bus_timing.hpp"
#include "servo_module.hpp"
#include "settings.hpp"

// One channel's bus between the box and the module: the channel's controller, and, when the bus
// has a speed, the frames on their way in either direction. What is sent and received is told
// to the vendor layer, which makes its records of it.
namespace talo::sim {

// Nominal and data bit rates in bit/s, as the host configured the channel.
struct BitRates {
    std::int64_t nominal = 1'000'000;
    std::int64_t data = 5'000'000;
};

// A frame the host hands the box, as the bus sees it.
struct HostFrame {
    std::uint32_t id = 0;     // without flag bits
    bool to_module = true;    // a standard data frame, which the module can hear
    bool fd = true;           // a CAN FD frame
    bool brs = true;          // with bit-rate switching
    std::uint8_t length = 0;  // payload bytes, at most 64
    std::array<std::uint8_t, 64> data{};

    std::span<const std::uint8_t> payload() const { return std::span(data).first(length); }
};

// What became of the oldest frame the host handed over and that was not told of yet.
enum class HostFate {
    sent,            // on the bus and acknowledged
    unacknowledged,  // on the bus, but nobody acknowledged it
    dropped,         // never on the bus: the box was unplugged, bus-off or reset meanwhile
};

// The vendor layer's side of the bus.
class BusListener {
public:
    virtual void host_frame_done(HostFate fate, Clock::time_point at) = 0;
    // A frame of the module's arrived at the box, stamped with the time it did (without a bus
    // speed: the time it fell due).
    virtual void module_frame(const ModuleFrame& frame) = 0;

protected:
    ~BusListener() = default;
};

// How things stand around the bus now.
struct BusSurroundings {
    ServoModule* module = nullptr;
    BoxSettings settings;
    bool plugged = true;       // the box is on line
    bool module_ready = true;  // the module has power
    BusLog* log = nullptr;
};

// The most frames of the module's that wait for the bus; it drops newer ones while full.
inline constexpr std::size_t kModuleQueueFrames = 256;

class ChannelBus {
public:
    // `timed`: the bus has a speed, and the box's transmit queue holds `tx_queue_frames`.
    explicit ChannelBus(bool timed = false, std::size_t tx_queue_frames = kDefaultTxQueueFrames);

    BusController& controller() { return controller_; }
    const BusController& controller() const { return controller_; }
    void set_rates(const BitRates& rates) { rates_ = rates; }

    // Whether the transmit queue takes another frame; always, when the bus has no speed.
    bool has_room() const;
    // A frame the host hands the box at `now`, which has room for it: without a speed it goes at
    // once, else it waits its turn.
    void transmit(const HostFrame& frame, const BusSurroundings& around, Clock::time_point now,
                  BusListener& listener);
    // Plays the bus up to `now`: telemetry that fell due, frames that ended.
    void run(const BusSurroundings& around, Clock::time_point now, BusListener& listener);
    // When the bus next has something for the box: a frame ends, or telemetry falls due.
    std::optional<Clock::time_point> next_event(const BusSurroundings& around) const;
    // The channel is reset: its controller is error active again, the frames on their way are
    // dropped.
    void reset(Clock::time_point now, BusListener& listener);

private:
    // Whether the module's frames reach the box.
    bool reaches(const BusSurroundings& around) const;
    void host_frame_ends(const HostFrame& frame, const BusSurroundings& around,
                         Clock::time_point at, BusListener& listener);
    void send_module_frame(const ModuleFrame& frame, const BusSurroundings& around,
                           Clock::time_point now, BusListener& listener);
    void module_frame_arrives(const ModuleFrame& frame, const BusSurroundings& around,
                              Clock::time_point at, BusListener& listener);
    Clock::duration hold(std::uint32_t id, std::span<const std::uint8_t> payload, bool fd,
                         bool brs) const;

    bool timed_;
    BitRates rates_;
    BusController controller_;
    BusTiming timing_;
    std::deque<HostFrame> host_frames_;      // on their way, in their order
    std::deque<ModuleFrame> module_frames_;  // on their way, in their order
};

}  // namespace talo::sim
