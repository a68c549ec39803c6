#include "adapters/pcan_timing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

namespace talo::pcan {

namespace {

struct PhaseLimits {
    std::string_view word;  // the phase in messages
    int brp;
    int tseg1;
    int tseg2;
    int sjw;
};

constexpr PhaseLimits kNominalLimits{"仲裁段", 1024, 256, 128, 128};
constexpr PhaseLimits kDataLimits{"数据段", 1024, 32, 16, 16};
constexpr std::array<std::int64_t, 6> kClocksMhz{20, 24, 30, 40, 60, 80};

std::string number_text(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Every timing of one phase, by rising prescaler. For each prescaler whose bit is a whole number
// N of quanta: tseg1 = round(sample point × N) − 1 (halves away from zero), tseg2 = N − 1 − tseg1,
// sjw = tseg2, kept when all lie within the phase's ranges.
std::vector<PhaseTiming> phase_timings(std::int64_t f_clock, std::int64_t bitrate,
                                       double sample_point, const PhaseLimits& limits) {
    std::vector<PhaseTiming> timings;
    if (bitrate <= 0 || !(sample_point > 0.0 && sample_point < 100.0)) {
        return timings;
    }
    for (int brp = 1; brp <= limits.brp; ++brp) {
        const std::int64_t quantum_rate = bitrate * brp;
        if (quantum_rate > f_clock || f_clock % quantum_rate != 0) {
            continue;
        }
        const std::int64_t quanta = f_clock / quantum_rate;
        const std::int64_t tseg1 =
            std::llround(sample_point * static_cast<double>(quanta) / 100.0) - 1;
        const std::int64_t tseg2 = quanta - 1 - tseg1;
        if (tseg1 < 1 || tseg1 > limits.tseg1 || tseg2 < 1 || tseg2 > limits.tseg2 ||
            tseg2 > limits.sjw) {
            continue;
        }
        timings.push_back(PhaseTiming{.brp = brp,
                                      .tseg1 = static_cast<int>(tseg1),
                                      .tseg2 = static_cast<int>(tseg2),
                                      .sjw = static_cast<int>(tseg2)});
    }
    return timings;
}

std::string no_timing(const PhaseLimits& limits, std::int64_t f_clock, std::int64_t bitrate,
                      double sample_point) {
    return "时钟 " + std::to_string(f_clock) + " Hz 下没有适合" + std::string(limits.word) + " " +
           std::to_string(bitrate) + " bit/s、采样点 " + number_text(sample_point) + "% 的位定时";
}

}  // namespace

// Both phases are derived by phase_timings(); of all pairs, one with the same prescaler in both
// phases is preferred (the quanta of the two phases then line up), then the lowest data-phase
// prescaler, then the lowest nominal one (finer quanta place the sample point more exactly).
// Each prescaler gives exactly one timing, so the prescalers decide. At 80 MHz with 75 % and
// 70 %: 1M+5M, 1M+4M and 1M+2M run both phases at brp 1; 1M+1M at brp 2.
FdTiming derive_fd_timing(std::int64_t f_clock, std::int64_t nominal_bitrate,
                          double nominal_sample_point, std::int64_t data_bitrate,
                          double data_sample_point) {
    const bool known_clock =
        f_clock > 0 && f_clock % 1'000'000 == 0 &&
        std::find(kClocksMhz.begin(), kClocksMhz.end(), f_clock / 1'000'000) != kClocksMhz.end();
    if (!known_clock) {
        throw std::invalid_argument("PCAN 不支持时钟 " + std::to_string(f_clock) +
                                    " Hz，可用 20、24、30、40、60、80 MHz");
    }
    const auto nominal =
        phase_timings(f_clock, nominal_bitrate, nominal_sample_point, kNominalLimits);
    if (nominal.empty()) {
        throw std::invalid_argument(
            no_timing(kNominalLimits, f_clock, nominal_bitrate, nominal_sample_point));
    }
    const auto data = phase_timings(f_clock, data_bitrate, data_sample_point, kDataLimits);
    if (data.empty()) {
        throw std::invalid_argument(
            no_timing(kDataLimits, f_clock, data_bitrate, data_sample_point));
    }
    const auto order = [](const PhaseTiming& n, const PhaseTiming& d) {
        return std::tuple(n.brp != d.brp, d.brp, n.brp);
    };
    std::optional<FdTiming> best;
    for (const auto& n : nominal) {
        for (const auto& d : data) {
            if (!best || order(n, d) < order(best->nominal, best->data)) {
                best = FdTiming{.f_clock = f_clock, .nominal = n, .data = d};
            }
        }
    }
    return *best;
}

std::string bitrate_text(const FdTiming& timing) {
    const auto& n = timing.nominal;
    const auto& d = timing.data;
    return "f_clock=" + std::to_string(timing.f_clock) + ",nom_brp=" + std::to_string(n.brp) +
           ",nom_tseg1=" + std::to_string(n.tseg1) + ",nom_tseg2=" + std::to_string(n.tseg2) +
           ",nom_sjw=" + std::to_string(n.sjw) + ",data_brp=" + std::to_string(d.brp) +
           ",data_tseg1=" + std::to_string(d.tseg1) + ",data_tseg2=" + std::to_string(d.tseg2) +
           ",data_sjw=" + std::to_string(d.sjw);
}

}  // namespace talo::pcan
