#pragma once

// The ZCAN driver's values and records, shared by ZLG's zlgcan.dll and Chuangxin's
// ControlCANFD.dll, and their text forms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "adapters/zcan_vendor.hpp"
#include "transport/bus_state.hpp"
#include "transport/can_frame.hpp"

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

// Bits of ZCAN_CHANNEL_ERR_INFO's error_code: the controller's state.
inline constexpr std::uint32_t CAN_ERROR_WARNING = 0x02;
inline constexpr std::uint32_t CAN_ERROR_PASSIVE = 0x04;
inline constexpr std::uint32_t CAN_BUSOFF = 0x20;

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

// The controller's registers as ZCAN_ReadChannelStatus reads them.
struct ZCAN_CHANNEL_STATUS {
    std::uint8_t errInterrupt;
    std::uint8_t regMode;
    std::uint8_t regStatus;
    std::uint8_t regALCapture;
    std::uint8_t regECCapture;
    std::uint8_t regEWLimit;
    std::uint8_t regRECounter;  // receive error counter
    std::uint8_t regTECounter;  // transmit error counter
    std::uint32_t Reserved;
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

static_assert(sizeof(ZCAN_CHANNEL_STATUS) == 12);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, errInterrupt) == 0);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, regEWLimit) == 5);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, regRECounter) == 6);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, regTECounter) == 7);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, Reserved) == 8);

// Text forms of driver values.
// "V{major}.{minor:02}" from a version word: 0x0105 gives V1.05.
std::string version(std::uint16_t value);
// The bytes up to the first NUL, as ASCII; bytes above 0x7F are left out.
std::string decode_c_string(std::span<const std::uint8_t> raw);
// "STATUS_OK" and friends; "status={value}" for a value the vendor does not name.
std::string status_name(const ZcanVendor& vendor, std::uint32_t value);

// The record that transmits `frame` (standard identifier, bit-rate switch from the frame), with
// ZLG's echo request when `echo` is set.
ZCAN_TRANSMIT_FD_DATA transmit_record(const CanFdFrame& frame, bool echo);
// A received record as a frame; absent for extended, remote and error frames.
std::optional<CanFdFrame> convert_rx(const ZCAN_RECEIVE_FD_DATA& item);
// Whether a received record is an error frame the driver reports.
bool is_error_frame(const ZCAN_RECEIVE_FD_DATA& item);

// The controller's state from ZCAN_CHANNEL_ERR_INFO's error_code: bus-off, else error passive,
// else warning, else error active.
BusStateKind bus_state_kind(std::uint32_t error_code);

}  // namespace talo::zcan
