#pragma once

#include <cstdint>
#include <optional>

#include "bridge/bridge_config.hpp"
#include "bridge/traffic_recorder.hpp"
#include "transport/adapter.hpp"

namespace talo {

// An adapter that hands every call to the adapter it wraps and records the frames of the debug
// channel: each frame sent on the run's can_tx_id once the send has succeeded, and each frame
// received on its can_rx_id. Wrapping the adapter for the whole run records the handshakes too.
class RecordingAdapter final : public CanFdAdapterLike {
public:
    // Both references must outlive the adapter.
    RecordingAdapter(CanFdAdapterLike& inner, TrafficRecorder& recorder,
                     const UdpBridgeConfig& config);

    void open(const BusConfig& config) override;
    void close() override;
    void send_fd(const CanFdFrame& frame) override;
    // Records the frames the interface accepted, also those before a PartialSendError.
    void send_fd_batch(std::span<const CanFdFrame> frames) override;
    Received recv(int timeout_ms) override;
    void flush_rx() override;
    std::optional<platform::WaitHandle> receive_wait_handle() const override;
    void check_bus_state() override;
    BusState bus_state() const override;
    std::uint64_t error_frames_received() const override;
    std::optional<std::string> open_note() const override;

private:
    void record_sent(std::span<const CanFdFrame> frames);

    CanFdAdapterLike& inner_;
    TrafficRecorder& recorder_;
    std::int64_t tx_id_;
    std::int64_t rx_id_;
};

}  // namespace talo
