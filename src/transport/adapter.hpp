#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/bus_config.hpp"
#include "platform/readiness.hpp"
#include "transport/bus_state.hpp"
#include "transport/can_frame.hpp"

namespace talo {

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

// The part of an adapter the bridge is written against.
class CanFdAdapterLike {
public:
    virtual ~CanFdAdapterLike();

    virtual void open(const BusConfig& config) = 0;
    // Allowed in any state and more than once.
    virtual void close() = 0;
    virtual void send_fd(const CanFdFrame& frame) = 0;
    // Waits at most timeout_ms (0 or less polls) for one acceptable frame.
    virtual std::optional<CanFdFrame> recv(int timeout_ms) = 0;
    // After a `recv` that brought nothing: true when it had read a frame and dropped it (an
    // extended identifier, a remote or error frame, one outside the filters), so that more frames
    // may be queued behind it; false when it found the queue empty. A reader that empties the
    // queue reads on while this holds. False before the first `recv` and for an adapter that
    // drops nothing; never fails.
    virtual bool last_recv_dropped() const { return false; }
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
