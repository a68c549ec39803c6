#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/bus_config.hpp"
#include "platform/readiness.hpp"
#include "transport/bus_state.hpp"
#include "transport/can_frame.hpp"

namespace talo {

// Most frames one pass of the bridge takes from the bus, so that the module's telemetry keeps up
// while the host pushes its datagrams in bulk, and a busy bus never holds the socket up for long.
// Frames the adapter reads and drops (extended, remote, error) count too. An adapter whose driver
// hands out several records a call reads at most this many at once.
inline constexpr int CAN_BATCH_FRAMES = 64;

// One channel a user could select.
struct ChannelInfo {
    std::string adapter{};
    std::string channel{};
    std::string description{};
    std::optional<std::string> serial{};

    bool operator==(const ChannelInfo&) const = default;
};

// What an adapter and its driver offer.
struct AdapterCapabilities {
    bool supports_can_fd = false;
    int max_dlc = 0;
    bool can_set_bitrate = false;
    bool can_set_data_bitrate = false;
    bool supports_hw_timestamp = false;
    bool supports_listen_only = false;
    std::string driver_name{};
    std::optional<std::string> driver_version{};
    std::optional<std::string> channel_serial{};
    std::string vendor{};

    bool operator==(const AdapterCapabilities&) const = default;
};

// What one receive brought: a frame; a record the adapter read and dropped (an extended
// identifier, a remote or error frame, one outside the filters), with more possibly queued behind
// it; or nothing (the queue was empty, or the wait ran out). Reads like an optional frame.
class Received {
public:
    enum class Kind { nothing, frame, dropped };

    Received() = default;
    Received(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as an empty optional
    Received(const CanFdFrame& frame)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::frame), frame_(frame) {}
    static Received dropped_record() {
        Received received;
        received.kind_ = Kind::dropped;
        return received;
    }

    Kind kind() const { return kind_; }
    bool has_value() const { return kind_ == Kind::frame; }
    explicit operator bool() const { return has_value(); }
    bool dropped() const { return kind_ == Kind::dropped; }
    // The frame; meaningful only when there is one.
    const CanFdFrame& operator*() const { return frame_; }
    const CanFdFrame* operator->() const { return &frame_; }

    // The same outcome, and for frames the same frame.
    bool operator==(const Received& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::frame || frame_ == other.frame_);
    }

private:
    Kind kind_ = Kind::nothing;
    CanFdFrame frame_;
};

// The part of an adapter the bridge is written against.
class CanFdAdapterLike {
public:
    virtual ~CanFdAdapterLike();

    virtual void open(const BusConfig& config) = 0;
    // Allowed in any state and more than once.
    virtual void close() = 0;
    virtual void send_fd(const CanFdFrame& frame) = 0;
    // Sends `frames` in order and returns once the interface has accepted all of them. A failure
    // after the interface took some of them is a PartialSendError that counts them; any other
    // TransportError means none went out. This one sends them one at a time; an adapter whose
    // driver takes an array hands them over in one call.
    virtual void send_fd_batch(std::span<const CanFdFrame> frames);
    // Waits at most timeout_ms (0 or less polls) for one acceptable frame. A receive that finds a
    // record it drops tells so (Received::dropped_record), so that a reader that empties the
    // queue reads on; an adapter that drops nothing never does.
    virtual Received recv(int timeout_ms) = 0;
    virtual void flush_rx() = 0;
    // What a reader can sleep on until frames arrive, for an open adapter whose driver signals
    // them; absent otherwise (then the reader polls `recv`). Never fails.
    virtual std::optional<platform::WaitHandle> receive_wait_handle() const { return std::nullopt; }
    // Reads the controller's state and asks whether the box is still there, where the driver can
    // tell: the bridge calls it about once a second while it relays, never on its busy path, and
    // an adapter reads the driver at most once a second however often it is called. Throws
    // TransportError for a lost box, or for a bus-off seen in two reads at least a second apart
    // (a controller that recovers within the second is left alone); the message then contains
    // "总线关闭" and the adapter's label. An adapter or a library that cannot tell does nothing.
    virtual void check_bus_state() {}
    // What the latest read of `check_bus_state` showed; never calls the driver. Unknown before
    // the first read after an open, after a close, and for an adapter or library that cannot
    // tell. An adapter keeps the state of a read before it throws on it.
    virtual BusState bus_state() const { return {}; }
    // Error frames `recv` has read and dropped since the open; they never reach the caller.
    virtual std::uint64_t error_frames_received() const { return 0; }
    // A line the latest successful open leaves for the run's log (a box found by its serial at
    // another index than the configured one); absent when it has none.
    virtual std::optional<std::string> open_note() const { return std::nullopt; }

protected:
    CanFdAdapterLike() = default;
    CanFdAdapterLike(const CanFdAdapterLike&) = default;
    CanFdAdapterLike& operator=(const CanFdAdapterLike&) = default;
};

// The interface every CAN FD interface family implements.
class CanFdAdapter : public CanFdAdapterLike {
public:
    ~CanFdAdapter() override;

    virtual std::vector<ChannelInfo> enumerate_channels() = 0;
    virtual void set_filters(const std::vector<CanFilter>& filters) = 0;
    // Never fails and needs no open adapter.
    virtual AdapterCapabilities get_capabilities() const = 0;
};

}  // namespace talo
