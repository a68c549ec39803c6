#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "attached_channels.hpp"
#include "bench.hpp"
#include "call_counts.hpp"
#include "pcan_channel.hpp"
#include "pcan_records.hpp"
#include "ticker.hpp"

namespace talo::sim::pcan {

// PCAN-Basic over the bench's model: its channels with their queues, filters and receive
// events, in PCAN-Basic's records; the bench holds the modules, the buses, the faults and the
// result rules. One instance per loaded library; every member takes the one lock, so the library
// functions and the control functions may be called from any thread. While a channel is
// initialised, a thread of the library's own plays the buses, delivers telemetry as it falls due
// and signals the receive events, as a device does.
class VirtualPcan {
public:
    static VirtualPcan& instance();
    // The instance, for a library function: the calling thread is first held for the cost of a
    // call (TALO_SIM_CALL_US), outside the lock.
    static VirtualPcan& called();

    // The library functions, one for one.
    Status initialize_fd(Handle channel, const char* bitrate);
    Status uninitialize(Handle channel);
    Status reset_channel(Handle channel);
    Status get_status(Handle channel);
    Status read_fd(Handle channel, TPCANMsgFD* message, std::uint64_t* timestamp_us);
    Status write_fd(Handle channel, const TPCANMsgFD* message);
    Status filter_messages(Handle channel, std::uint32_t from, std::uint32_t to, std::uint8_t mode);
    Status get_value(Handle channel, std::uint8_t parameter, void* buffer, std::uint32_t length);
    Status set_value(Handle channel, std::uint8_t parameter, const void* buffer,
                     std::uint32_t length);
    Status get_error_text(Status status, std::uint16_t language, char* buffer);

    // What the control functions set besides the bench.
    struct Controls {
        std::vector<AttachedChannel> attached = attached_from_environment();
    };

    // The control functions.
    void reset();
    // Runs `change` under the lock with the time now, after the faults that have struck by then.
    void control(const std::function<void(Controls&, Bench&, Clock::time_point)>& change);
    // Runs `change` on the initialised channel under the lock; false (and nothing run) when it is
    // not initialised.
    bool with_channel(Handle channel, const std::function<void(PcanChannel&, Bench&)>& change);
    bool module_on_canfd(Handle channel);
    std::size_t waiting(Handle channel);
    unsigned open_channels();
    std::string last_bitrate();
    bool echo_frames(Handle channel);
    // Calls of `function`, of every function when it is empty.
    std::size_t call_count(std::string_view function);
    std::optional<Written> transmitted(std::size_t index);
    std::size_t transmitted_count();

private:
    VirtualPcan() = default;

    // Applies the faults that have struck by now, counts the call and returns the status of the
    // rule that takes it, if one does.
    std::optional<Status> enter(std::string_view function,
                                std::optional<std::uint8_t> parameter = std::nullopt);
    PcanChannel* find(Handle channel);
    // Why a call cannot use the channel: not initialised, or lost with its device.
    static std::optional<Status> refusal(const PcanChannel* channel);
    // Applies to the channels the faults that have struck by `now`.
    void strike(Clock::time_point now);
    // The bench's key of a channel: every channel is one of the PCAN-USB device's.
    static ChannelKey key_of(Handle channel);
    BoxSettings settings_of(const PcanChannel& channel) const;
    // Plays the channel's bus up to `now`.
    void run_bus(Handle handle, PcanChannel& channel, Clock::time_point now);
    BusSurroundings surroundings(Handle handle, const PcanChannel& channel, Clock::time_point now);
    // Wakes the ticker: something changed that it may have to play out.
    void changed();
    void start_ticker();

    std::mutex mutex_;
    std::map<Handle, PcanChannel> channels_;
    Bench bench_;
    Controls controls_;
    CallCounts calls_;
    std::string last_bitrate_;
    std::vector<Written> written_;
    Ticker ticker_;  // last: it stops before the state it uses goes
};

}  // namespace talo::sim::pcan
