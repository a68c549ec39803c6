#pragma once

// The bit timing of a CAN FD channel on PCAN-Basic, derived from the bit rates and sample points.

#include <cstdint>
#include <string>

namespace talo::pcan {

// One phase of a CAN FD bit: 1 + tseg1 + tseg2 time quanta of brp / f_clock, sampled after
// 1 + tseg1 of them.
struct PhaseTiming {
    int brp = 0;
    int tseg1 = 0;
    int tseg2 = 0;
    int sjw = 0;

    bool operator==(const PhaseTiming&) const = default;
};

struct FdTiming {
    std::int64_t f_clock = 0;
    PhaseTiming nominal;
    PhaseTiming data;

    bool operator==(const FdTiming&) const = default;
};

// The timing of both phases for a clock, two bit rates and two sample points (percent). Throws
// std::invalid_argument, saying why, when the clock is not one PCAN-Basic takes or no timing
// fits a phase.
FdTiming derive_fd_timing(std::int64_t f_clock, std::int64_t nominal_bitrate,
                          double nominal_sample_point, std::int64_t data_bitrate,
                          double data_sample_point);

// The text CAN_InitializeFD takes: "f_clock=80000000,nom_brp=1,nom_tseg1=59,...,data_sjw=5".
std::string bitrate_text(const FdTiming& timing);

}  // namespace talo::pcan
