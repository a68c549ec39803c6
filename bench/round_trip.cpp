// Round trip through a running bridge: a host frame sent to the bridge port, answered by the
// module's 0x00 check frame coming back as a datagram. Start the bridge first, e.g. on the
// virtual ZLG box:
//   talo-canfd-bridge-cli --adapter zlg --zlg-lib-dir build/ci/sim/zlg --peer-port 9101 &
//   talo_round_trip 2000 9000 9101
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/udp_socket.hpp"
#include "support/anopt_frames.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int bridge_port = argc > 2 ? std::atoi(argv[2]) : 9000;
    const int listen_port = argc > 3 ? std::atoi(argv[3]) : 9001;

    talo::platform::UdpSocket socket;
    socket.bind("127.0.0.1", listen_port);
    socket.set_non_blocking();
    const talo::platform::UdpEndpoint bridge{"127.0.0.1", bridge_port};
    talo::Bytes buffer(4096);
    talo::platform::UdpEndpoint sender;

    std::vector<double> micros;
    int lost = 0;
    for (int i = 0; i < samples; ++i) {
        const auto frame = talo::testing::anopt_frame(
            0xE1, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
        const auto start = Clock::now();
        socket.send_to(frame, bridge);
        bool answered = false;
        while (!answered && Clock::now() - start < std::chrono::milliseconds(200)) {
            while (socket.readable()) {
                buffer.resize(4096);
                buffer.resize(socket.receive_from(buffer, sender));
                // The check frame echoes the function ID and both check bytes of ours.
                if (buffer.size() == 11 && buffer[3] == 0x00 && buffer[6] == 0xE1 &&
                    buffer[7] == frame[frame.size() - 2] && buffer[8] == frame.back()) {
                    answered = true;
                    break;
                }
            }
        }
        if (!answered) {
            ++lost;
            continue;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (micros.empty()) {
        std::printf("no answers (is the bridge running on port %d?)\n", bridge_port);
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("round trip host frame -> 0x00 check frame: %zu answers, %d lost\n", micros.size(),
                lost);
    std::printf("median %.1f us   p99 %.1f us\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100]);
    return 0;
}
