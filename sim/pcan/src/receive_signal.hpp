#pragma once

#include <cstddef>
#include <cstdint>

#include "pcan_records.hpp"

namespace talo::sim::pcan {

// The wake-up of one channel's receive queue, as PCAN_RECEIVE_EVENT shows it to the host: on
// POSIX an eventfd of the library's own that is readable exactly while messages wait; on Windows
// the event handle the host gave, set whenever a message arrives. One source per platform.
class ReceiveSignal {
public:
    ReceiveSignal();
    ~ReceiveSignal();
    ReceiveSignal(const ReceiveSignal&) = delete;
    ReceiveSignal& operator=(const ReceiveSignal&) = delete;

    // The queue changed and holds `waiting` messages now; `arrived` when one was just added.
    void update(std::size_t waiting, bool arrived);
    // CAN_GetValue and CAN_SetValue of PCAN_RECEIVE_EVENT.
    Status get(void* buffer, std::uint32_t length) const;
    Status set(const void* buffer, std::uint32_t length);

private:
    std::intptr_t value_;  // POSIX: our eventfd; Windows: the host's event handle
    bool signalled_ = false;
};

}  // namespace talo::sim::pcan
