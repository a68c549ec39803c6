#pragma once

// How long a frame holds the bus, for the load estimate a run reports.

#include <cstdint>
#include <span>

#include "transport/can_frame.hpp"

namespace talo {

// The bits a data frame with an 11-bit identifier spends at each rate, stuff bits included.
//
// A CAN FD frame with bit-rate switching spends at the nominal rate: SOF, identifier (11), RRS,
// IDE, FDF, res, BRS and the stuff bits among them, then the CRC delimiter, ACK slot and
// delimiter, end of frame (7) and the intermission (3): 30 bits and the stuff bits. At the data
// rate: ESI, DLC (4), the payload and the stuff bits among them, the stuff count with its parity
// (4), the CRC (17 bits up to 16 payload bytes, 21 above) and its fixed stuff bits (6 or 7).
// Without bit-rate switching all of it is at the nominal rate. A classic frame: SOF, identifier,
// RTR, IDE, r0, DLC, payload and their stuff bits, a 15-bit CRC, then the 13 bits after it.
// Stuff bits are counted from the frame's own bits (one after five equal ones, from SOF to the
// end of the payload); the classic CRC's own stuff bits are not.
struct FrameBits {
    int nominal = 0;
    int data = 0;

    bool operator==(const FrameBits&) const = default;
};

FrameBits frame_bits(std::uint32_t identifier, std::span<const std::uint8_t> payload, bool is_fd,
                     bool bitrate_switch);

// Seconds a frame holds the bus at the configured rates.
class FrameTimer {
public:
    // Rates in bit/s; one of 0 or less counts as 1 Mbit/s.
    FrameTimer(std::int64_t nominal_bitrate, std::int64_t data_bitrate);

    double seconds(const CanFdFrame& frame) const;
    double seconds(std::uint32_t identifier, std::span<const std::uint8_t> payload, bool is_fd,
                   bool bitrate_switch) const;

private:
    double nominal_bit_;
    double data_bit_;
};

}  // namespace talo
