#pragma once

// The adapter operations both ZCAN vendors share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bus_state_watch.hpp"
#include "adapters/zcan_channel.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zcan_records.hpp"
#include "adapters/zcan_vendor.hpp"
#include "models/bus_config.hpp"
#include "transport/adapter.hpp"

namespace talo::zcan {

// One channel of one ZCAN device: everything the two vendors' adapters share. The vendor
// adapters add their channel list and the bit-rate and option settings of the open.
//
// A ZCAN driver does not report a lost device through its receive: an unplugged box reads like
// a quiet bus. So while receives come back empty, `recv` asks the driver whether the device is
// still on line, at most once a second, and raises TransportError "{word}设备离线 {label}" when
// it answers STATUS_OFFLINE and "查询{word}设备在线状态失败 {label}" when the query fails
// (STATUS_ERR), the texts of the open. The second counts from the open's own query, then from
// each later query. A receive that brings a record (accepted or not) asks nothing; records
// arriving do not restart the second. When no query is due the check costs one clock read.
//
// `check_bus_state` asks the same question on the same clock, so that the two together ask the
// driver at most once a second, and reads the channel's error state where the library has
// ZCAN_ReadChannelErrInfo, then its error counters where it has ZCAN_ReadChannelStatus: at most
// once a second, the first time a second after the open, and a call that reads nothing costs one
// clock read. A bus-off (CAN_BUSOFF in the error code) seen in one read and again in a read at
// least a second later raises TransportError "{word}通道总线关闭 {label}"; a read without it
// forgets the first one, a failed read changes nothing, and the warning and passive bits are not
// acted on. A transmit that is still refused at its deadline reads the error state once and names
// a bus-off in its message.
//
// `bus_state` tells what the latest of those reads showed, without a driver call: bus-off, error
// passive, warning or error active from the error code (in that order of its bits), unknown when
// the error state could not be read (no such function, or the call failed); the transmit and
// receive error counters from the status record, absent when it could not be read. Unknown from
// the open until the first read, and after a close; a read that throws has set it first, so a
// lasting bus-off stays visible. The refused transmit's read does not change it.
//
// Error frames the driver reports (records with CAN_ERR_FLAG) are read and dropped by `recv` like
// the other records it cannot pass on, and counted in `error_frames_received` from the open on.
//
// Every driver call is a round trip to the box, so frames travel in batches. `send_fd_batch`
// hands all its frames to one ZCAN_TransmitFD, from an array the adapter keeps (it grows once for
// a longer batch). A driver that accepts only the first ones is called again from the first one
// it did not accept, never with those it took, 1 ms apart, until `tx_timeout_ms` has passed
// without one accepted; then the failure counts what went out, "{word}发送失败 id=0x{first one
// not sent}: 已发送 {k}/{n}" with the refused transmit's detail, as a PartialSendError when k is
// above 0. `send_fd` is the batch of one. `recv` reads up to CAN_BATCH_FRAMES records in one
// ZCAN_ReceiveFD into a buffer of its own and hands them out in order, one a call; a receive
// served from the buffer calls no driver function. `flush_rx` and `close` empty the buffer with
// the driver's queue.
//
// With a serial in the configuration (`device_serial`) the open makes sure of the box before it
// sets anything up: the configured index first, its serial from the information the open reads
// anyway, then the model's other indices (see open_by_serial). A box found at another index is
// used there, and `open_note` tells it ("按序列号 ZLG0123 找到设备：索引 1（原索引 0）") until the
// next open; no box of that serial fails the open with every device closed. A resuming run's
// reopen goes the same way, so it follows a box that moved.
class ZcanAdapter : public CanFdAdapter {
public:
    ~ZcanAdapter() override;
    ZcanAdapter(const ZcanAdapter&) = delete;
    ZcanAdapter& operator=(const ZcanAdapter&) = delete;

    void open(const BusConfig& config) final;
    void close() final;
    void set_filters(const std::vector<CanFilter>& filters) final;
    void send_fd(const CanFdFrame& frame) final;
    void send_fd_batch(std::span<const CanFdFrame> frames) final;
    // Extended, remote and error records, and those outside the filters, are read and dropped:
    // a receive that does not wait then returns at once (as a dropped record), one that waits
    // reads on until its time is over.
    Received recv(int timeout_ms) final;
    // Clears the driver's receive buffer and the adapter's own, dropped records and all.
    void flush_rx() final;
    void check_bus_state() final;
    BusState bus_state() const final;
    std::optional<std::string> open_note() const final;
    std::uint64_t error_frames_received() const final;
    AdapterCapabilities get_capabilities() const final;

protected:
    explicit ZcanAdapter(const ZcanVendor& vendor) : vendor_(vendor) {}

    // Writes the bit rates and channel options, between the device checks and the channel
    // set-up. The device is open; a throw closes it again.
    virtual void apply_channel_settings(const ZcanChannelSpec& spec, const BusConfig& config) = 0;

    const ZcanVendor& vendor() const { return vendor_; }
    const ZcanLibrary* library() const { return dll_; }
    DeviceHandle device_handle() const { return device_handle_; }

    // Calls a driver function and keeps the thread's last error it left behind.
    template <typename Result, typename... Parameters, typename... Arguments>
    Result call(Result (*function)(Parameters...), Arguments&&... arguments) {
        Result result = function(std::forward<Arguments>(arguments)...);
        last_error_ = capture_last_error();
        return result;
    }

private:
    static std::uint32_t capture_last_error();

    // The library of an open adapter (one that holds a channel); throws the not-open
    // TransportError otherwise.
    const ZcanLibrary& require_channel() const;
    std::optional<ZCAN_DEVICE_INFO> read_device_info();
    // Forgets the records read and not handed out, and zeroes what they used of the buffer.
    void discard_received();
    bool matches_filters(const CanFdFrame& frame) const;
    // The channel's error code; absent where the library cannot read it or the read fails.
    std::optional<std::uint32_t> read_channel_error();
    // The channel's controller registers; absent where the library cannot read them or the read
    // fails.
    std::optional<ZCAN_CHANNEL_STATUS> read_channel_status();
    // What a refused transmit appends from one read of the error state: ZLG's
    // "; 通道错误码=0x...", then "；{word}通道总线关闭 {label}" for a bus-off; may be empty.
    std::string refused_send_detail();
    std::string not_open_message() const;
    std::string bus_off_message() const;
    // The failure text for an on-line query's answer; nothing when the device may be used.
    std::optional<std::string> offline_message(std::uint32_t online) const;
    // The on-line query, when a second has passed since the last one.
    void check_online_when_due(std::chrono::steady_clock::time_point now);

    const ZcanVendor& vendor_;
    const ZcanLibrary* dll_ = nullptr;
    DeviceHandle device_handle_ = nullptr;
    ChannelHandle channel_handle_ = nullptr;
    // What a send needs of the open's configuration.
    std::chrono::milliseconds tx_timeout_{0};
    bool tx_echo_ = false;  // ask the driver to echo sent frames into the receive queue
    std::vector<ZCAN_TRANSMIT_FD_DATA> tx_records_;  // the array of the latest send
    // Records read from the driver and not yet handed out: [rx_next_, rx_count_).
    std::vector<ZCAN_RECEIVE_FD_DATA> rx_records_ =
        std::vector<ZCAN_RECEIVE_FD_DATA>(CAN_BATCH_FRAMES);
    std::size_t rx_next_ = 0;
    std::size_t rx_count_ = 0;
    std::optional<ZcanChannelSpec> spec_;
    std::optional<ZCAN_DEVICE_INFO> info_;
    std::vector<CanFilter> filters_;
    std::uint32_t last_error_ = 0;
    std::chrono::steady_clock::time_point online_checked_at_{};
    BusStateWatch watch_;
    BusState bus_state_;              // what the latest read of check_bus_state showed
    std::uint64_t error_frames_ = 0;  // since the open
    bool opened_before_ = false;      // the adapter has had its box open once
    std::optional<std::string> open_note_;  // from the latest open
};

}  // namespace talo::zcan
