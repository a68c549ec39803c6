#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_config.hpp"
#include "platform/udp_socket.hpp"
#include "transport/can_frame.hpp"

namespace talo {

// The two interfaces of a recording, by their pcapng interface number.
inline constexpr std::uint32_t RECORDING_CAN_INTERFACE = 0;  // SocketCAN frames (link type 227)
inline constexpr std::uint32_t RECORDING_UDP_INTERFACE = 1;  // raw IPv4 packets (link type 228)

// Most bytes that may wait for the writer by default. Records that would go beyond are dropped
// and counted, so that a disk that cannot keep up never holds the bridge back.
inline constexpr std::size_t RECORDING_BUFFER_LIMIT = 32U << 20U;

// Records the traffic of one bridge run into a pcapng file that Wireshark and tshark open: the
// CAN FD frames on one interface (SocketCAN, with the FD and bit-rate-switch flags, sent frames
// marked outbound and received ones inbound), the UDP datagrams on the other, each wrapped in
// IPv4 and UDP headers with its addresses and ports (UDP checksum 0, "not computed"). Times are
// the wall clock when the call was made, in nanoseconds.
//
// An unspecified address (0.0.0.0, or empty: a socket bound to every interface) cannot say
// where a datagram really went; it is written as 127.0.0.1 when the other end is on the loopback
// network (127.0.0.0/8), which only reaches a socket through a loopback address, and stays
// 0.0.0.0 otherwise.
//
// The calls only take the time and copy into a buffer of the calling thread, which is handed to a
// writer thread of the recorder's own every 64 KiB or 10 ms (checked at each call, and at the
// close); the writer writes what it was handed about every 100 ms. Nothing of the recorder throws
// into the run: a file that cannot be created, or a write that fails (a full disk), ends the
// recording with one line through the run's log, on the thread that calls the recorder, and the run
// goes on. After a failed write the file is cut back to its last complete block where the system
// allows it.
//
// All calls come from the thread that runs the bridge.
class TrafficRecorder {
public:
    // Creates the file, or logs why it cannot and records nothing. At most `buffer_limit` bytes
    // wait for the writer.
    TrafficRecorder(const std::filesystem::path& path, const UdpBridgeConfig& config,
                    std::size_t buffer_limit = RECORDING_BUFFER_LIMIT);
    ~TrafficRecorder();
    TrafficRecorder(const TrafficRecorder&) = delete;
    TrafficRecorder& operator=(const TrafficRecorder&) = delete;

    // A frame the bridge sent (true) or received (false).
    void can_frame(bool sent, const CanFdFrame& frame);
    void datagram(const platform::UdpEndpoint& from, const platform::UdpEndpoint& to,
                  std::span<const std::uint8_t> bytes);
    // Writes what is buffered, flushes and closes the file; afterwards the calls above record
    // nothing. Calling it again does nothing.
    void close();

    // True while records still reach the file: created, not closed, no failed write.
    bool recording() const { return active_.load(std::memory_order_acquire); }

private:
    // Counts the record taken at `time` that was just added to the calling thread's buffer, and
    // hands that over when it is due.
    void staged(std::chrono::nanoseconds time);
    // Hands the calling thread's records to the writer, or counts them dropped when the writer
    // already has `buffer_limit_` bytes waiting.
    void hand_over();
    // Logs a failed write once.
    void report_failure();
    void write_loop();

    const UdpBridgeConfig& config_;
    std::filesystem::path path_;
    std::size_t buffer_limit_;
    std::ofstream file_;  // the writer's alone while it runs

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::uint8_t> pending_;  // guarded by mutex_, as are the fields below
    std::string failure_;                // why the writer stopped
    std::uint64_t dropped_ = 0;
    bool closing_ = false;

    std::atomic<bool> active_{false};
    // the calling thread's alone
    std::vector<std::uint8_t> staging_;
    std::uint64_t staged_records_ = 0;
    std::chrono::nanoseconds staged_since_{};  // the time of the first staged record
    std::uint16_t ip_identification_ = 0;
    bool reported_ = false;  // the failure line has been logged
    bool closed_ = false;
    std::thread writer_;
};

}  // namespace talo
