#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/bus_config.hpp"
#include "platform/receive_event.hpp"
#include "transport/adapter.hpp"

namespace talo {

namespace pcan {

// One phase of a CAN FD bit: 1 + tseg1 + tseg2 time quanta of brp / f_clock, sampled after
// 1 + tseg1 of them.
struct PhaseTiming {
    int brp = 0;
    int tseg1 = 0;
    int tseg2 = 0;
    int sjw = 0;

    bool operator==(const PhaseTiming&) const = default;
};

struct FdTiming {
    std::int64_t f_clock = 0;
    PhaseTiming nominal;
    PhaseTiming data;

    bool operator==(const FdTiming&) const = default;
};

// The timing of both phases for a clock, two bit rates and two sample points (percent). Throws
// std::invalid_argument, saying why, when the clock is not one PCAN-Basic takes or no timing
// fits a phase.
FdTiming derive_fd_timing(std::int64_t f_clock, std::int64_t nominal_bitrate,
                          double nominal_sample_point, std::int64_t data_bitrate,
                          double data_sample_point);

// The text CAN_InitializeFD takes: "f_clock=80000000,nom_brp=1,nom_tseg1=59,...,data_sjw=5".
std::string bitrate_text(const FdTiming& timing);

// An FD message's DLC code (0..15; above 15 reads as 15) as a payload length, and the code that
// carries `length` bytes: the next larger length for one no code has (13 goes as 16).
std::size_t dlc_to_length(std::uint8_t dlc);
std::uint8_t length_to_dlc(std::size_t length);

// The handle of "PCAN_USBBUS1".."PCAN_USBBUS16"; absent for any other text.
std::optional<std::uint16_t> channel_handle(std::string_view name);

struct Library;

}  // namespace pcan

// A failure PCAN-Basic reported, with the library's own text. Only a failed shutdown reaches the
// caller in this form; every other failure becomes one of the system's errors.
class PcanLibraryError : public std::runtime_error {
public:
    PcanLibraryError(std::uint32_t status, const std::string& text)
        : std::runtime_error(text), status_(status) {}
    ~PcanLibraryError() override;

    std::uint32_t status() const { return status_; }

private:
    std::uint32_t status_;
};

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
