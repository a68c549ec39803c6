/*
 * Keeps the controller's state and counters in step, holding the counters as the one-byte values
 * the host reads.
 */
#include "bus_controller.hpp"

#include <algorithm>

namespace talo::sim {

namespace {

std::uint8_t register_value(unsigned counter) {
    // Clamped before it is narrowed: 300 shows as 255, where a bare cast would give 44.
    return static_cast<std::uint8_t>(std::min(counter, kCounterCeiling));
}

}  // namespace

void BusController::set(BusState state, unsigned tx_errors, unsigned rx_errors) {
    state_ = state;
    tx_errors_ = register_value(tx_errors);
    rx_errors_ = register_value(rx_errors);
}

void BusController::go_bus_off() {
    state_ = BusState::bus_off;
    tx_errors_ = register_value(kCounterCeiling + 1);
}

void BusController::unacknowledged() {
    if (state_ == BusState::bus_off) {
        return;
    }
    state_ = BusState::passive;
    // The larger value wins: a counter of 96 rises to 128, while one of 200 is kept.
    tx_errors_ = std::max(tx_errors_, kUnacknowledgedTxErrors);
}

}  // namespace talo::sim
