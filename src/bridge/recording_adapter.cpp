#include "bridge/recording_adapter.hpp"

#include "transport/errors.hpp"

namespace talo {

// Only the two ids are copied out of config, so it may go away after construction.
RecordingAdapter::RecordingAdapter(CanFdAdapterLike& inner, TrafficRecorder& recorder,
                                   const UdpBridgeConfig& config)
    : inner_(inner), recorder_(recorder), tx_id_(config.can_tx_id), rx_id_(config.can_rx_id) {}

void RecordingAdapter::open(const BusConfig& config) {
    inner_.open(config);
}

void RecordingAdapter::close() {
    inner_.close();
}

void RecordingAdapter::send_fd(const CanFdFrame& frame) {
    inner_.send_fd(frame);
    // A send that throws never gets here, so it leaves no record.
    if (frame.arbitration_id() == tx_id_) {
        recorder_.can_frame(true, frame);
    }
}

void RecordingAdapter::send_fd_batch(std::span<const CanFdFrame> frames) {
    try {
        inner_.send_fd_batch(frames);
    } catch (const PartialSendError& error) {
        record_sent(frames.first(error.sent()));
        throw;
    }
    record_sent(frames);
}

void RecordingAdapter::record_sent(std::span<const CanFdFrame> frames) {
    for (const CanFdFrame& frame : frames) {
        if (frame.arbitration_id() == tx_id_) {
            recorder_.can_frame(true, frame);
        }
    }
}

Received RecordingAdapter::recv(int timeout_ms) {
    auto frame = inner_.recv(timeout_ms);
    if (frame && frame->arbitration_id() == rx_id_) {
        recorder_.can_frame(false, *frame);
    }
    return frame;
}

// Whatever the inner adapter drops here bypasses recv above, so it is missing from the recording.
void RecordingAdapter::flush_rx() {
    inner_.flush_rx();
}

std::optional<platform::WaitHandle> RecordingAdapter::receive_wait_handle() const {
    return inner_.receive_wait_handle();
}

void RecordingAdapter::check_bus_state() {
    inner_.check_bus_state();
}

BusState RecordingAdapter::bus_state() const {
    return inner_.bus_state();
}

std::uint64_t RecordingAdapter::error_frames_received() const {
    return inner_.error_frames_received();
}

std::optional<std::string> RecordingAdapter::open_note() const {
    return inner_.open_note();
}

}  // namespace talo
