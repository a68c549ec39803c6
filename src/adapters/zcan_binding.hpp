#pragma once

// The ZCAN driver family shared by ZLG's zlgcan.dll and Chuangxin's ControlCANFD.dll: the
// driver's records and functions, finding and loading the library once per process, and the
// adapter operations both vendors share.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/bus_config.hpp"
#include "platform/dynamic_library.hpp"
#include "transport/adapter.hpp"

namespace talo::zcan {

inline constexpr std::uint32_t STATUS_ERR = 0;
inline constexpr std::uint32_t STATUS_OK = 1;
inline constexpr std::uint32_t STATUS_ONLINE = 2;
inline constexpr std::uint32_t STATUS_OFFLINE = 3;
inline constexpr std::uint32_t STATUS_UNSUPPORTED = 4;  // named by ZLG only

inline constexpr std::uint32_t TYPE_CANFD = 1;

inline constexpr std::uint32_t CAN_EFF_FLAG = 0x80000000U;
inline constexpr std::uint32_t CAN_RTR_FLAG = 0x40000000U;
inline constexpr std::uint32_t CAN_ERR_FLAG = 0x20000000U;
inline constexpr std::uint32_t CAN_ID_FLAG = 0x1FFFFFFFU;
inline constexpr std::uint32_t CAN_SFF_MASK = 0x7FFU;

inline constexpr std::uint8_t CANFD_BRS = 0x01;
inline constexpr std::uint8_t TX_ECHO_FLAG = 0x20;  // ZLG: echo this frame into the receive queue

// The driver's records, laid out as on 64-bit Windows (natural alignment, little-endian).
// Create them value-initialised ({}): every field the code does not set is zero.

struct ZCAN_CHANNEL_CAN_INIT_CONFIG {
    std::uint32_t acc_code;
    std::uint32_t acc_mask;
    std::uint32_t reserved;
    std::uint8_t filter;
    std::uint8_t timing0;
    std::uint8_t timing1;
    std::uint8_t mode;
};

struct ZCAN_CHANNEL_CANFD_INIT_CONFIG {
    std::uint32_t acc_code;
    std::uint32_t acc_mask;
    std::uint32_t abit_timing;
    std::uint32_t dbit_timing;
    std::uint32_t brp;
    std::uint8_t filter;
    std::uint8_t mode;
    std::uint16_t pad;
    std::uint32_t reserved;
};

union ZCAN_CHANNEL_INIT_UNION {
    ZCAN_CHANNEL_CAN_INIT_CONFIG can;
    ZCAN_CHANNEL_CANFD_INIT_CONFIG canfd;
};

struct ZCAN_CHANNEL_INIT_CONFIG {
    std::uint32_t can_type;
    ZCAN_CHANNEL_INIT_UNION config;
};

struct ZCAN_CANFD_FRAME {
    std::uint32_t can_id;  // identifier in bits 0..28, plus the EFF/RTR/ERR flags
    std::uint8_t len;      // payload bytes, not a DLC code
    std::uint8_t flags;
    std::uint8_t res0;
    std::uint8_t res1;
    std::array<std::uint8_t, 64> data;
};

struct ZCAN_TRANSMIT_FD_DATA {
    ZCAN_CANFD_FRAME frame;
    std::uint32_t transmit_type;
};

struct ZCAN_RECEIVE_FD_DATA {
    ZCAN_CANFD_FRAME frame;
    std::uint64_t timestamp;  // microseconds
};

struct ZCAN_DEVICE_INFO {
    std::uint16_t hw_Version;
    std::uint16_t fw_Version;
    std::uint16_t dr_Version;  // major in the high byte, minor in the low byte
    std::uint16_t in_Version;
    std::uint16_t irq_Num;
    std::uint8_t can_Num;  // 0: not reported
    std::array<std::uint8_t, 20> str_Serial_Num;
    std::array<std::uint8_t, 40> str_hw_Type;
    std::uint8_t fill;  // alignment of `reserved`
    std::array<std::uint16_t, 4> reserved;
};

struct ZCAN_CHANNEL_ERR_INFO {
    std::uint32_t error_code;
    std::array<std::uint8_t, 3> passive_ErrData;
    std::uint8_t arLost_ErrData;
};

static_assert(sizeof(ZCAN_CHANNEL_CAN_INIT_CONFIG) == 16);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, acc_code) == 0);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, acc_mask) == 4);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, reserved) == 8);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, filter) == 12);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, timing0) == 13);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, timing1) == 14);
static_assert(offsetof(ZCAN_CHANNEL_CAN_INIT_CONFIG, mode) == 15);

static_assert(sizeof(ZCAN_CHANNEL_CANFD_INIT_CONFIG) == 28);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, acc_code) == 0);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, acc_mask) == 4);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, abit_timing) == 8);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, dbit_timing) == 12);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, brp) == 16);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, filter) == 20);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, mode) == 21);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, pad) == 22);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, reserved) == 24);

static_assert(sizeof(ZCAN_CHANNEL_INIT_UNION) == 28);
static_assert(offsetof(ZCAN_CHANNEL_INIT_UNION, can) == 0);
static_assert(offsetof(ZCAN_CHANNEL_INIT_UNION, canfd) == 0);

static_assert(sizeof(ZCAN_CHANNEL_INIT_CONFIG) == 32);
static_assert(offsetof(ZCAN_CHANNEL_INIT_CONFIG, can_type) == 0);
static_assert(offsetof(ZCAN_CHANNEL_INIT_CONFIG, config) == 4);

static_assert(sizeof(ZCAN_CANFD_FRAME) == 72);
static_assert(offsetof(ZCAN_CANFD_FRAME, can_id) == 0);
static_assert(offsetof(ZCAN_CANFD_FRAME, len) == 4);
static_assert(offsetof(ZCAN_CANFD_FRAME, flags) == 5);
static_assert(offsetof(ZCAN_CANFD_FRAME, res0) == 6);
static_assert(offsetof(ZCAN_CANFD_FRAME, res1) == 7);
static_assert(offsetof(ZCAN_CANFD_FRAME, data) == 8);

static_assert(sizeof(ZCAN_TRANSMIT_FD_DATA) == 76);
static_assert(offsetof(ZCAN_TRANSMIT_FD_DATA, frame) == 0);
static_assert(offsetof(ZCAN_TRANSMIT_FD_DATA, transmit_type) == 72);

static_assert(sizeof(ZCAN_RECEIVE_FD_DATA) == 80);
static_assert(alignof(ZCAN_RECEIVE_FD_DATA) == 8);
static_assert(offsetof(ZCAN_RECEIVE_FD_DATA, frame) == 0);
static_assert(offsetof(ZCAN_RECEIVE_FD_DATA, timestamp) == 72);

static_assert(sizeof(ZCAN_DEVICE_INFO) == 80);
static_assert(alignof(ZCAN_DEVICE_INFO) == 2);
static_assert(offsetof(ZCAN_DEVICE_INFO, hw_Version) == 0);
static_assert(offsetof(ZCAN_DEVICE_INFO, fw_Version) == 2);
static_assert(offsetof(ZCAN_DEVICE_INFO, dr_Version) == 4);
static_assert(offsetof(ZCAN_DEVICE_INFO, in_Version) == 6);
static_assert(offsetof(ZCAN_DEVICE_INFO, irq_Num) == 8);
static_assert(offsetof(ZCAN_DEVICE_INFO, can_Num) == 10);
static_assert(offsetof(ZCAN_DEVICE_INFO, str_Serial_Num) == 11);
static_assert(offsetof(ZCAN_DEVICE_INFO, str_hw_Type) == 31);
static_assert(offsetof(ZCAN_DEVICE_INFO, fill) == 71);
static_assert(offsetof(ZCAN_DEVICE_INFO, reserved) == 72);

static_assert(sizeof(ZCAN_CHANNEL_ERR_INFO) == 8);
static_assert(offsetof(ZCAN_CHANNEL_ERR_INFO, error_code) == 0);
static_assert(offsetof(ZCAN_CHANNEL_ERR_INFO, passive_ErrData) == 4);
static_assert(offsetof(ZCAN_CHANNEL_ERR_INFO, arLost_ErrData) == 7);

// One name of a device type and the number handed to ZCAN_OpenDevice.
struct DeviceType {
    std::string_view name;
    std::uint32_t number;
};

// Everything in which the two vendors differ; the machinery below reads only this table.
struct ZcanVendor {
    std::string_view word;  // the vendor in messages: "周立功", "创芯"

    // The driver library and where it is looked for.
    std::string_view library_file;
    std::array<std::string_view, 2> relative_dir;  // below each runtime root
    std::string_view env_var;
    std::optional<std::filesystem::path> BusConfig::*lib_dir;
    // Registered as DLL search directories for the library's own dependencies, below the
    // library's directory ("" is the directory itself).
    std::span<const std::string_view> dependency_dirs;
    // The functions bound at load; a library that lacks one is refused.
    std::span<const std::string_view> functions;

    // The channel selection.
    DeviceTypeValue BusConfig::*device_type;
    std::int64_t BusConfig::*device_index;
    std::optional<std::int64_t> BusConfig::*channel_index;
    std::span<const DeviceType> device_types;  // in table order: the first name of a number
                                               // is the one labels show
    bool strips_zcan_prefix_always;            // else only from names not in the table
    bool hints_zlg_lookalike;                  // open-failure text points ZLG box owners to ZLG
    std::string_view advice_line;              // last line of the open-failure text

    // Driver behaviour.
    bool names_unsupported_status;  // status 4 reads STATUS_UNSUPPORTED
    bool has_tx_echo;               // TX_ECHO_FLAG on sent frames when receive_own_messages
    bool has_channel_error_detail;  // a refused transmit reads the channel error code

    // Capabilities.
    std::string_view driver_name;
    std::string_view vendor_name;
};

extern const ZcanVendor kZlg;
extern const ZcanVendor kChuangxin;

inline constexpr std::string_view DEFAULT_DEVICE_TYPE = "USBCANFD_200U";

// The device and channel an open selects.
struct ZcanChannelSpec {
    std::int64_t device_type = 0;  // handed to ZCAN_OpenDevice
    std::string device_type_name;
    std::int64_t device_index = 0;
    std::int64_t channel_index = 0;

    // "{device_type_name}:{device_index}:{channel_index}", e.g. USBCANFD_200U:0:1.
    std::string label() const;
    bool operator==(const ZcanChannelSpec&) const = default;
};

// The driver's functions. Handles are opaque; a null handle is a failure. 64-bit Windows has a
// single calling convention, so the types carry none.
using DeviceHandle = void*;
using ChannelHandle = void*;

struct ZcanFunctions {
    DeviceHandle (*ZCAN_OpenDevice)(std::uint32_t device_type, std::uint32_t device_index,
                                    std::uint32_t reserved) = nullptr;
    std::uint32_t (*ZCAN_CloseDevice)(DeviceHandle device) = nullptr;
    std::uint32_t (*ZCAN_GetDeviceInf)(DeviceHandle device, ZCAN_DEVICE_INFO* info) = nullptr;
    std::uint32_t (*ZCAN_IsDeviceOnLine)(DeviceHandle device) = nullptr;
    std::uint32_t (*ZCAN_SetValue)(DeviceHandle device, const char* path,
                                   const char* value) = nullptr;
    std::uint32_t (*ZCAN_SetAbitBaud)(DeviceHandle device, std::uint32_t channel,
                                      std::uint32_t bitrate) = nullptr;
    std::uint32_t (*ZCAN_SetDbitBaud)(DeviceHandle device, std::uint32_t channel,
                                      std::uint32_t bitrate) = nullptr;
    std::uint32_t (*ZCAN_SetCANFDStandard)(DeviceHandle device, std::uint32_t channel,
                                           std::uint32_t standard) = nullptr;
    std::uint32_t (*ZCAN_SetResistanceEnable)(DeviceHandle device, std::uint32_t channel,
                                              std::uint32_t enable) = nullptr;
    ChannelHandle (*ZCAN_InitCAN)(DeviceHandle device, std::uint32_t channel,
                                  ZCAN_CHANNEL_INIT_CONFIG* config) = nullptr;
    std::uint32_t (*ZCAN_StartCAN)(ChannelHandle channel) = nullptr;
    std::uint32_t (*ZCAN_ResetCAN)(ChannelHandle channel) = nullptr;
    std::uint32_t (*ZCAN_ClearBuffer)(ChannelHandle channel) = nullptr;
    std::uint32_t (*ZCAN_ReadChannelErrInfo)(ChannelHandle channel,
                                             ZCAN_CHANNEL_ERR_INFO* info) = nullptr;
    std::uint32_t (*ZCAN_TransmitFD)(ChannelHandle channel, ZCAN_TRANSMIT_FD_DATA* items,
                                     std::uint32_t count) = nullptr;
    std::uint32_t (*ZCAN_ReceiveFD)(ChannelHandle channel, ZCAN_RECEIVE_FD_DATA* items,
                                    std::uint32_t capacity, std::int32_t wait_ms) = nullptr;
};

// A loaded and bound driver library. Loaded once per process and path, never unloaded.
struct ZcanLibrary {
    std::unique_ptr<platform::DynamicLibrary> library;
    std::string path;  // UTF-8, shown in the open-failure text
    ZcanFunctions fn;
};

// Loads the vendor's library from the directory the search finds (see dll_paths), registers the
// directories its own dependencies live in, binds the vendor's functions and caches the result
// for the life of the process. Thread-safe. Throws AdapterOpenError when the library is missing,
// cannot be loaded or lacks a function.
const ZcanLibrary& load_zcan_library(const ZcanVendor& vendor,
                                     const std::optional<std::filesystem::path>& lib_dir);
const ZcanLibrary& load_zlg_dll(const std::optional<std::filesystem::path>& lib_dir);
const ZcanLibrary& load_cx_dll(const std::optional<std::filesystem::path>& lib_dir);

// What the vendor's process-wide cache holds: the library paths loaded and the directories
// registered for their dependencies, in the order they were added.
struct ZcanLibraryCacheState {
    std::vector<std::string> libraries;
    std::vector<std::string> registered_directories;
};
ZcanLibraryCacheState library_cache_state(const ZcanVendor& vendor);

// Text forms of driver values.
// "V{major}.{minor:02}" from a version word: 0x0105 gives V1.05.
std::string version(std::uint16_t value);
// The bytes up to the first NUL, as ASCII; bytes above 0x7F are left out.
std::string decode_c_string(std::span<const std::uint8_t> raw);
// "STATUS_OK" and friends; "status={value}" for a value the vendor does not name.
std::string status_name(const ZcanVendor& vendor, std::uint32_t value);

// A received record as a frame; absent for extended, remote and error frames.
std::optional<CanFdFrame> convert_rx(const ZCAN_RECEIVE_FD_DATA& item);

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
class ZcanAdapter : public CanFdAdapter {
public:
    ~ZcanAdapter() override;
    ZcanAdapter(const ZcanAdapter&) = delete;
    ZcanAdapter& operator=(const ZcanAdapter&) = delete;

    void open(const BusConfig& config) final;
    void close() final;
    void set_filters(const std::vector<CanFilter>& filters) final;
    void send_fd(const CanFdFrame& frame) final;
    std::optional<CanFdFrame> recv(int timeout_ms) final;
    void flush_rx() final;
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
    bool matches_filters(const CanFdFrame& frame) const;
    // ZLG's "通道错误码=0x..." for a refused transmit; empty when there is nothing to tell.
    std::string channel_error_message();
    std::string not_open_message() const;
    // The failure text for an on-line query's answer; nothing when the device may be used.
    std::optional<std::string> offline_message(std::uint32_t online) const;
    // The on-line query of an empty receive, when a second has passed since the last one.
    void check_online_when_due();

    const ZcanVendor& vendor_;
    const ZcanLibrary* dll_ = nullptr;
    DeviceHandle device_handle_ = nullptr;
    ChannelHandle channel_handle_ = nullptr;
    std::optional<BusConfig> config_;
    std::optional<ZcanChannelSpec> spec_;
    std::optional<ZCAN_DEVICE_INFO> info_;
    std::vector<CanFilter> filters_;
    std::uint32_t last_error_ = 0;
    std::chrono::steady_clock::time_point online_checked_at_{};
};

}  // namespace talo::zcan
