#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/bus_state_watch.hpp"
#include "adapters/pcan_library.hpp"
#include "models/bus_config.hpp"
#include "platform/receive_event.hpp"
#include "transport/adapter.hpp"

namespace talo {

namespace pcan {

// The controller's state a CAN_GetStatus read shows. Bus-off (BUSOFF) outranks error passive
// (BUSPASSIVE), which outranks warning (BUSLIGHT or BUSHEAVY); without any of them the
// controller is error active, whatever the bits of its queues say (an empty receive queue, a
// full transmit queue, an overrun). Unknown for a read that failed and so says nothing about the
// bus: a lost device (the ILLHW/ILLNET/ILLCLIENT field, INITIALIZE, NODRIVER) whatever else it
// shows, or any other error without a bus bit (a refused parameter, an unknown error).
BusStateKind bus_state_kind(Status status);

}  // namespace pcan

// One PEAK-System PCAN channel ("PCAN_USBBUS1".."PCAN_USBBUS16") through PEAK's PCAN-Basic,
// loaded at first use: the file named by TALO_CANFD_PCAN_LIB when it is set, else PCANBasic.dll
// (libpcanbasic.so outside Windows) through the system's search.
//
// The bus's state is what the CAN_GetStatus read that check_bus_state makes once a second shows
// (pcan::bus_state_kind); PCAN-Basic reports no error counters, so they stay unknown. The
// library hands error frames to the reader only while the channel's PCAN_ALLOW_ERROR_FRAMES is
// on, and the adapter never turns it on: error frames are counted when they come, which in
// practice they do not. Status messages, which the library may queue among the frames, are read
// and dropped like error frames.
class PcanAdapter final : public CanFdAdapter {
public:
    PcanAdapter() = default;
    ~PcanAdapter() override;
    PcanAdapter(const PcanAdapter&) = delete;
    PcanAdapter& operator=(const PcanAdapter&) = delete;

    // The channels PCAN-Basic detects, or PCAN_USBBUS1..16 when it detects none.
    std::vector<ChannelInfo> enumerate_channels() override;
    // A channel that an earlier close failed to shut down (its device was lost, say) is shut
    // down first, so that a box plugged back in opens again.
    void open(const BusConfig& config) override;
    // Throws PcanLibraryError when the library fails to shut the channel down; the adapter is
    // closed all the same.
    void close() override;
    void set_filters(const std::vector<CanFilter>& filters) override;
    // A refused write whose status, or else a CAN_GetStatus read, shows the controller bus-off
    // ends its message with "；PCAN 总线关闭 {channel}".
    void send_fd(const CanFdFrame& frame) override;
    // A message with an extended identifier, a status message or an error frame is read and
    // dropped, and ends the receive at once (as a dropped record); an error frame is counted.
    Received recv(int timeout_ms) override;
    // Reads and drops at most 1024 waiting frames, extended ones included.
    void flush_rx() override;
    std::optional<platform::WaitHandle> receive_wait_handle() const override;
    // Reads CAN_GetStatus where the library has it, at most once a second and the first time a
    // second after the open. A status that says the hardware or the handle is gone (the
    // ILLHW/ILLNET/ILLCLIENT field, PCAN_ERROR_INITIALIZE, PCAN_ERROR_NODRIVER) throws
    // TransportError "PCAN 设备离线 {channel}: {error text}" at once; PCAN_ERROR_BUSOFF seen in
    // one read and again in a read at least a second later throws "PCAN 总线关闭 {channel}". A
    // read without it forgets the first; BUSLIGHT, BUSHEAVY and BUSPASSIVE are not acted on.
    // Each read sets what bus_state() answers before anything is thrown.
    void check_bus_state() override;
    // What the latest read showed, without counters; unknown from the open until the first read
    // and after a close, and where the library lacks CAN_GetStatus.
    BusState bus_state() const override;
    // Error frames read and dropped since the open.
    std::uint64_t error_frames_received() const override;
    AdapterCapabilities get_capabilities() const override;

private:
    // A channel the library may still hold after a failed shutdown.
    struct Unreleased {
        const pcan::Library* library;
        pcan::Handle handle;
    };

    // The library of the open bus; throws the not-open TransportError without one.
    const pcan::Library& require_bus() const;
    // Asks the library once more to shut down a channel a close could not; forgets it once
    // the library holds it no longer.
    void retry_release();
    std::string bus_off_message() const;

    const pcan::Library* library_ = nullptr;
    std::optional<std::uint16_t> bus_;
    std::optional<BusConfig> config_;
    std::optional<platform::ReceiveEvent> receive_event_;
    std::optional<Unreleased> unreleased_;
    BusStateWatch bus_state_;
    BusState last_state_;
    std::uint64_t error_frames_ = 0;
};

}  // namespace talo
