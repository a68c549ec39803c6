// How long a 1 ms wait of the pump really takes: N waits through SocketWaiter::wait on a bound
// UDP socket that nothing is sent to, each measured with the steady clock. Prints the median,
// p99 and longest wait, each also as a ratio of the timeout asked for (1.00x: exact), and
// whether the process was let out of Windows 11's timer throttling.
//   talo_wait_resolution_bench [WAITS=2000] [TIMEOUT_MS=1]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/readiness.hpp"
#include "platform/timer_resolution.hpp"

int main(int argc, char** argv) {
    const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int timeout_ms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    talo::platform::UdpSocket socket;
    socket.bind("127.0.0.1", 0);
    socket.set_non_blocking();
    talo::platform::SocketWaiter waiter(socket);

    std::vector<double> taken_ms;
    taken_ms.reserve(static_cast<std::size_t>(waits));
    int woken = 0;
    for (int i = 0; i < waits; ++i) {
        const auto start = std::chrono::steady_clock::now();
        woken += waiter.wait(std::nullopt, std::chrono::milliseconds(timeout_ms)) ? 1 : 0;
        taken_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(taken_ms.begin(), taken_ms.end());
    const auto at = [&](double share) {
        return taken_ms[std::min(taken_ms.size() - 1,
                                 static_cast<std::size_t>(share * static_cast<double>(waits)))];
    };
    const auto show = [&](const char* name, double ms) {
        std::printf("%-7s %7.3f ms = %5.2fx\n", name, ms, ms / timeout_ms);
    };
    std::printf(
        "%d waits of %d ms, nothing arriving (%d woke early); timer throttling opt-out: %s\n",
        waits, timeout_ms, woken,
        talo::platform::opt_out_of_timer_throttling()
            ? "taken"
            : "not taken (POSIX, Windows before 11, wine)");
    show("median", at(0.5));
    show("p99", at(0.99));
    show("max", taken_ms.back());
    return 0;
}
