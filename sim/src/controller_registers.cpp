/*
 * Translates a bus controller's state and error counters into the values that the two
 * channel-reading driver calls report; it only reads the controller, so callers run the channel up
 * to the present first.
 */
#include "controller_registers.hpp"

namespace talo::sim {

std::uint32_t error_bits(const BusController& controller) {
    switch (controller.state()) {
        case BusState::warning:
            return kErrorWarning;
        case BusState::passive:
            return kErrorPassive;
        case BusState::bus_off:
            return kErrorBusOff;
        case BusState::active:
            break;
    }
    return 0;
}

ZCAN_CHANNEL_STATUS status_record(const BusController& controller) {
    ZCAN_CHANNEL_STATUS status{};
    status.regRECounter = controller.rx_errors();
    status.regTECounter = controller.tx_errors();
    return status;
}

}  // namespace talo::sim
