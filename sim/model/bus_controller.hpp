#pragma once

#include <cstdint>

// The CAN controller of one channel as the host reads it: its state and its two error counters.
namespace talo::sim {

enum class BusState { active, warning, passive, bus_off };

// The transmit error counter of a controller whose frames nobody acknowledges: it climbs by 8 a
// frame to error passive at 128 and stays there, as acknowledgement errors of a passive
// controller no longer count.
inline constexpr std::uint8_t kUnacknowledgedTxErrors = 128;
// What the one-byte registers show of a counter past it, as the transmit counter of a bus-off
// controller (past 255) is.
inline constexpr unsigned kCounterCeiling = 255;

class BusController {
public:
    // A state and counters as given; a counter above 255 shows as 255.
    void set(BusState state, unsigned tx_errors, unsigned rx_errors);
    // Too many errors: bus-off, the transmit counter past 255; the receive counter is kept.
    void go_bus_off();
    // A frame nobody acknowledged: the controller sends it again and again until it is error
    // passive at 128, all within this one frame. A bus-off controller is left alone; a counter
    // above 128 stays.
    void unacknowledged();

    BusState state() const { return state_; }
    bool bus_off() const { return state_ == BusState::bus_off; }
    std::uint8_t tx_errors() const { return tx_errors_; }
    std::uint8_t rx_errors() const { return rx_errors_; }

private:
    BusState state_ = BusState::active;
    std::uint8_t tx_errors_ = 0;
    std::uint8_t rx_errors_ = 0;
};

}  // namespace talo::sim
