// A stand-in for Vantorel: listens on the host application's UDP port, prints every ANO PT V8
// frame it receives, decoded, and now and then sends a host frame to the bridge port.
//   talo-vantorel-standin [--listen-port 9001] [--bridge-port 9000] [--interval-ms 1000]
//                         [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console_output.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/anopt_v8.hpp"
#include "transport/hex_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int listen_port = 9001;
    int bridge_port = 9000;
    int interval_ms = 1000;
    int seconds = 0;  // 0: until interrupted
};

// Reads arguments in name-value pairs. An unknown name is skipped together with its value, and a
// name left without a value is ignored: "--seconds 5 --listen-port" sets seconds to 5 and keeps
// port 9001. Text that is not a number becomes 0 through atoi.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--listen-port") {
            options.listen_port = value;
        } else if (name == "--bridge-port") {
            options.bridge_port = value;
        } else if (name == "--interval-ms") {
            options.interval_ms = value;
        } else if (name == "--seconds") {
            options.seconds = value;
        }
    }
    return options;
}

// A host frame as Vantorel would send one: function 0xE1 (read a parameter), 2-byte payload.
talo::Bytes host_frame(std::uint16_t parameter) {
    // Length and parameter both go low byte first, so parameter 0x0102 ends the frame as 02 01.
    talo::Bytes frame{0xAB,
                      0xFE,
                      0xFF,
                      0xE1,
                      2,
                      0,
                      static_cast<std::uint8_t>(parameter & 0xFF),
                      static_cast<std::uint8_t>(parameter >> 8)};
    // The checks cover the eight bytes so far, so they must be computed before either is appended;
    // sum goes first, then add.
    const auto checks = talo::anopt_v8_checks(frame);
    frame.push_back(checks.sum);
    frame.push_back(checks.add);
    return frame;
}

// The validity check has to come first, since the fixed header positions and the payload slice
// below rely on a well-formed frame. Anything else is shown as raw bytes with its size.
std::string describe(const talo::Bytes& datagram) {
    if (!talo::is_valid_anopt_v8_frame(datagram)) {
        return "无效数据报 " + std::to_string(datagram.size()) +
               " 字节: " + talo::hex_bytes(datagram);
    }
    // Low byte first: bytes 02 01 give 0x0102, that is 258.
    const std::size_t length = datagram[4] | (datagram[5] << 8);
    const auto payload = std::span(datagram).subspan(6, length);
    return "收到 ANO 帧 功能码=0x" + talo::hex_upper(datagram[3], 2) +
           " 长度=" + std::to_string(length) + " 数据=" + talo::hex_bytes(payload);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    talo::platform::UdpSocket socket;
    socket.bind("127.0.0.1", options.listen_port);
    // Sending and receiving share this one thread, so a receive must not block and hold up the
    // next send.
    socket.set_non_blocking();
    const talo::platform::UdpEndpoint bridge{"127.0.0.1", options.bridge_port};
    talo::platform::write_line(
        stdout, "Vantorel 替身: 监听 127.0.0.1:" + std::to_string(options.listen_port) +
                    "，向 127.0.0.1:" + std::to_string(options.bridge_port) + " 发送");

    const auto started = Clock::now();
    // Due at once, so the first host frame goes out on the first pass.
    auto next_send = started;
    std::uint16_t parameter = 0;
    talo::Bytes buffer(4096);
    while (options.seconds == 0 || Clock::now() - started < std::chrono::seconds(options.seconds)) {
        if (Clock::now() >= next_send) {
            // The parameter moves on even when the send below fails, and wraps from 65535 to 0.
            const auto frame = host_frame(parameter++);
            try {
                socket.send_to(frame, bridge);
                talo::platform::write_line(stdout, "发送主机帧 " + talo::hex_bytes(frame));
            } catch (const std::system_error& error) {
                talo::platform::write_line(stdout, std::string("发送失败: ") + error.what());
            }
            // Counted from the planned time and not from now, so small delays do not add up: with
            // 1000 ms the sends are due at 0, 1000, 2000. After a longer stall the overdue frames
            // follow one per pass.
            next_send += std::chrono::milliseconds(options.interval_ms);
        }
        while (socket.readable()) {
            talo::platform::UdpEndpoint sender;
            try {
                // The previous datagram shrank the buffer to its own length; without growing it
                // back, a longer one would not fit. The second resize then cuts it to the bytes
                // received, which describe takes as the whole datagram.
                buffer.resize(4096);
                buffer.resize(socket.receive_from(buffer, sender));
                talo::platform::write_line(stdout, describe(buffer));
            } catch (const std::system_error&) {
                break;  // a reset report while the bridge port is closed
            }
        }
        // Keeps the polling loop from using a full processor core.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}
