// The scan and the open by serial on the virtual ZLG box in this process: the time of a scan of
// three boxes of three models (every model at every index: 48 opens), and the time of an
// adapter's open without a serial, with the serial of the box at the configured index, and with
// the serial of a box at another index. Each figure is the median of RUNS runs. CALL_US makes
// every driver call cost that many microseconds, as a USB round trip does (0: the box answers
// at once, and the figures are the adapter's own cost).
//   talo_box_scan_bench [RUNS] [CALL_US]      e.g. talo_box_scan_bench 21 1000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>  // setenv

#include "adapters/zcan_box_scan.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zlg_adapter.hpp"
#include "zcan_sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

struct Figure {
    double median = 0;
    double low = 0;
    double high = 0;
};

Figure measure(int runs, const std::function<void()>& once, const std::function<void()>& after) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        once();
        times.push_back(Milliseconds(Clock::now() - start).count());
        after();
    }
    std::sort(times.begin(), times.end());
    return Figure{times[times.size() / 2], times.front(), times.back()};
}

void print(const char* what, const Figure& figure) {
    std::printf("%-52s median %8.3f ms  (min %.3f, max %.3f)\n", what, figure.median, figure.low,
                figure.high);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::string call_us = argc > 2 ? argv[2] : "0";
    setenv("TALO_SIM_CALL_US", call_us.c_str(), 1);
    setenv("TALO_SIM_TELEMETRY_HZ", "0", 1);
    setenv("TALO_SIM_BOXES", "USBCANFD-200U:ZLG0001,USBCANFD-400U:ZLG0400,USBCANFD-MINI:ZLGMINI",
           1);

    const std::filesystem::path dir = TALO_BENCH_ZLG_DIR;
    const auto& library = talo::zcan::load_zlg_dll(dir);
    const auto reset =
        reinterpret_cast<decltype(&talo_sim_reset)>(library.library->symbol("talo_sim_reset"));
    reset();  // the cost of a call is read at the first call from here on
    std::printf("virtual ZLG box, %d runs, %s us a driver call\n", runs, call_us.c_str());

    std::size_t found = 0;
    print("scan of 3 boxes (6 models x 8 indices)",
          measure(
              runs, [&] { found = talo::zcan::scan_boxes(talo::zcan::kZlg, dir, {}, {}).size(); },
              [] {}));
    if (found != 3) {
        std::fprintf(stderr, "the scan found %zu boxes, not 3\n", found);
        return 1;
    }

    setenv("TALO_SIM_BOXES", "USBCANFD-200U:ZLG0001,USBCANFD-200U:ZLG0002", 1);
    talo::ZlgAdapter adapter;
    const auto open_with = [&](const char* serial) {
        talo::BusConfig bus{.adapter = "zlg", .channel = "USBCANFD_200U:0:0"};
        bus.zlg_lib_dir = dir;
        if (serial != nullptr) {
            bus.device_serial = serial;
        }
        return measure(
            runs, [&] { adapter.open(bus); }, [&] { adapter.close(); });
    };
    print("open without a serial", open_with(nullptr));
    print("open with the serial at the configured index", open_with("ZLG0001"));
    print("open with the serial at another index", open_with("ZLG0002"));
    return 0;
}
