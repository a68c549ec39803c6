/*
 * Defines the binary contract between callers of the ZCAN functions and the box: status values,
 * bit masks and plain records that cross the library boundary as raw memory. The CAN and CAN FD
 * settings share a union inside the channel configuration, and one frame layout is embedded in
 * both the transmit and the receive record. The assertions at the end pin sizes and offsets, so a
 * changed member fails the build instead of shifting the bytes a caller reads.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The records and values exchanged through the ZCAN functions, laid out as on 64-bit Windows.
namespace talo::sim {

inline constexpr std::uint32_t kStatusErr = 0;
inline constexpr std::uint32_t kStatusOk = 1;
// Offline is 3, not 0, so a test for non-zero cannot tell an online device from an offline one.
inline constexpr std::uint32_t kStatusOnline = 2;
inline constexpr std::uint32_t kStatusOffline = 3;

// The flags occupy the top three bits of can_id and the mask the other 29, so 0x80000791 is
// identifier 0x791 with the extended flag.
inline constexpr std::uint32_t kCanEffFlag = 0x8000'0000;
inline constexpr std::uint32_t kCanRtrFlag = 0x4000'0000;
inline constexpr std::uint32_t kCanErrFlag = 0x2000'0000;
inline constexpr std::uint32_t kCanIdMask = 0x1FFF'FFFF;
inline constexpr std::uint8_t kCanFdBrs = 0x01;
inline constexpr std::uint8_t kTxEchoFlag = 0x20;
inline constexpr std::size_t kMaxPayload = 64;

// Bits of ZCAN_CHANNEL_ERR_INFO::error_code.
inline constexpr std::uint32_t kErrorWarning = 0x0002;
inline constexpr std::uint32_t kErrorPassive = 0x0004;
// These are separate bits and can be combined: passive and bus off together read 0x0024.
inline constexpr std::uint32_t kErrorBusOff = 0x0020;

struct ZCAN_CHANNEL_CAN_INIT_CONFIG {
    std::uint32_t acc_code;
    std::uint32_t acc_mask;
    std::uint32_t reserved;
    std::uint8_t filter;
    std::uint8_t timing0;
    std::uint8_t timing1;
    std::uint8_t mode;
};

// Five words fill bytes 0 to 19, filter and mode follow at 20 and 21, and pad brings reserved to
// offset 24.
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

// Both members start at the same address, and the larger one sets the size of 28 bytes; can_type,
// outside the union, tells which one applies.
union ZCAN_CHANNEL_INIT_UNION {
    ZCAN_CHANNEL_CAN_INIT_CONFIG can;
    ZCAN_CHANNEL_CANFD_INIT_CONFIG canfd;
};

struct ZCAN_CHANNEL_INIT_CONFIG {
    std::uint32_t can_type;
    ZCAN_CHANNEL_INIT_UNION config;
};

struct ZCAN_CANFD_FRAME {
    std::uint32_t can_id;
    std::uint8_t len;
    std::uint8_t flags;
    std::uint8_t res0;
    std::uint8_t res1;
    std::uint8_t data[kMaxPayload];
};

// Nothing here needs more than 4-byte alignment, so the record ends at 76 with no padding after
// transmit_type.
struct ZCAN_TRANSMIT_FD_DATA {
    ZCAN_CANFD_FRAME frame;
    std::uint32_t transmit_type;
};

// The frame's 72 bytes are a multiple of 8, so timestamp follows without a gap.
struct alignas(8) ZCAN_RECEIVE_FD_DATA {
    ZCAN_CANFD_FRAME frame;
    std::uint64_t timestamp;
};

// The widest member has two bytes. The strings end at byte 70, so one byte of padding precedes
// reserved at 72.
struct ZCAN_DEVICE_INFO {
    std::uint16_t hw_Version;
    std::uint16_t fw_Version;
    std::uint16_t dr_Version;
    std::uint16_t in_Version;
    std::uint16_t irq_Num;
    std::uint8_t can_Num;
    std::uint8_t str_Serial_Num[20];
    std::uint8_t str_hw_Type[40];
    std::uint16_t reserved[4];
};

struct ZCAN_CHANNEL_ERR_INFO {
    std::uint32_t error_code;
    std::uint8_t passive_ErrData[3];
    std::uint8_t arLost_ErrData;
};

// The controller's registers: one byte each, then a reserved word.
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
static_assert(sizeof(ZCAN_CHANNEL_CANFD_INIT_CONFIG) == 28);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, filter) == 20);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, mode) == 21);
static_assert(offsetof(ZCAN_CHANNEL_CANFD_INIT_CONFIG, reserved) == 24);
static_assert(sizeof(ZCAN_CHANNEL_INIT_UNION) == 28);
static_assert(sizeof(ZCAN_CHANNEL_INIT_CONFIG) == 32);
static_assert(offsetof(ZCAN_CHANNEL_INIT_CONFIG, config) == 4);

static_assert(sizeof(ZCAN_CANFD_FRAME) == 72);
static_assert(offsetof(ZCAN_CANFD_FRAME, len) == 4);
static_assert(offsetof(ZCAN_CANFD_FRAME, flags) == 5);
static_assert(offsetof(ZCAN_CANFD_FRAME, data) == 8);

static_assert(sizeof(ZCAN_TRANSMIT_FD_DATA) == 76);
static_assert(offsetof(ZCAN_TRANSMIT_FD_DATA, transmit_type) == 72);

static_assert(sizeof(ZCAN_RECEIVE_FD_DATA) == 80);
static_assert(alignof(ZCAN_RECEIVE_FD_DATA) == 8);
static_assert(offsetof(ZCAN_RECEIVE_FD_DATA, timestamp) == 72);

static_assert(sizeof(ZCAN_DEVICE_INFO) == 80);
static_assert(alignof(ZCAN_DEVICE_INFO) == 2);
static_assert(offsetof(ZCAN_DEVICE_INFO, dr_Version) == 4);
static_assert(offsetof(ZCAN_DEVICE_INFO, can_Num) == 10);
static_assert(offsetof(ZCAN_DEVICE_INFO, str_Serial_Num) == 11);
static_assert(offsetof(ZCAN_DEVICE_INFO, str_hw_Type) == 31);
static_assert(offsetof(ZCAN_DEVICE_INFO, reserved) == 72);

static_assert(sizeof(ZCAN_CHANNEL_ERR_INFO) == 8);
static_assert(offsetof(ZCAN_CHANNEL_ERR_INFO, arLost_ErrData) == 7);

static_assert(sizeof(ZCAN_CHANNEL_STATUS) == 12);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, regRECounter) == 6);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, regTECounter) == 7);
static_assert(offsetof(ZCAN_CHANNEL_STATUS, Reserved) == 8);

}  // namespace talo::sim
