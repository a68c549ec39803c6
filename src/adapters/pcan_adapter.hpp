#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/pcan_library.hpp"
#include "models/bus_config.hpp"
#include "platform/receive_event.hpp"
#include "transport/adapter.hpp"

namespace talo {

namespace pcan {

// An FD message's DLC code (0..15; above 15 reads as 15) as a payload length, and the code that
// carries `length` bytes: the next larger length for one no code has (13 goes as 16).
std::size_t dlc_to_length(std::uint8_t dlc);
std::uint8_t length_to_dlc(std::size_t length);

}  // namespace pcan

// One PEAK-System PCAN channel ("PCAN_USBBUS1".."PCAN_USBBUS16") through PEAK's PCAN-Basic,
// loaded at first use: the file named by TALO_CANFD_PCAN_LIB when it is set, else PCANBasic.dll
// (libpcanbasic.so outside Windows) through the system's search.
class PcanAdapter final : public CanFdAdapter {
public:
    PcanAdapter() = default;
    ~PcanAdapter() override;
    PcanAdapter(const PcanAdapter&) = delete;
    PcanAdapter& operator=(const PcanAdapter&) = delete;

    // The channels PCAN-Basic detects, or PCAN_USBBUS1..16 when it detects none.
    std::vector<ChannelInfo> enumerate_channels() override;
    void open(const BusConfig& config) override;
    // Throws PcanLibraryError when the library fails to shut the channel down; the adapter is
    // closed all the same.
    void close() override;
    void set_filters(const std::vector<CanFilter>& filters) override;
    void send_fd(const CanFdFrame& frame) override;
    std::optional<CanFdFrame> recv(int timeout_ms) override;
    // Reads and drops at most 1024 waiting frames.
    void flush_rx() override;
    std::optional<platform::WaitHandle> receive_wait_handle() const override;
    AdapterCapabilities get_capabilities() const override;

private:
    // The library of the open bus; throws the not-open TransportError without one.
    const pcan::Library& require_bus() const;

    const pcan::Library* library_ = nullptr;
    std::optional<std::uint16_t> bus_;
    std::optional<BusConfig> config_;
    std::optional<platform::ReceiveEvent> receive_event_;
};

}  // namespace talo
