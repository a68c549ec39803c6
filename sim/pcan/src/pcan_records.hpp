#pragma once

#include <cstddef>
#include <cstdint>

// PCAN-Basic's values and records as the virtual library lays them out: natural alignment,
// little-endian, the same on Linux and 64-bit Windows.
namespace talo::sim::pcan {

using Handle = std::uint16_t;
using Status = std::uint32_t;

inline constexpr Handle kNoneBus = 0x00;

// Success has no bit set, so it is tested by comparison; the error values below are bits or
// combinations of bits.
inline constexpr Status kOk = 0x0;
inline constexpr Status kXmtFull = 0x1;
inline constexpr Status kOverrun = 0x2;
inline constexpr Status kBusLight = 0x4;
inline constexpr Status kBusHeavy = 0x8;
inline constexpr Status kBusOff = 0x10;
inline constexpr Status kQrcvEmpty = 0x20;
inline constexpr Status kQOverrun = 0x40;
inline constexpr Status kQxmtFull = 0x80;
inline constexpr Status kRegTest = 0x100;
inline constexpr Status kNoDriver = 0x200;
inline constexpr Status kHwInUse = 0x400;
inline constexpr Status kNetInUse = 0x800;
// This and the next two share bits with the codes above: 0x1400 contains kHwInUse (0x400), and
// 0x1C00 contains kNetInUse (0x800) too. Compare them whole, because a test of a single bit would
// mistake one for another.
inline constexpr Status kIllHw = 0x1400;
inline constexpr Status kIllNet = 0x1800;
inline constexpr Status kIllClient = 0x1C00;
inline constexpr Status kResource = 0x2000;
inline constexpr Status kIllParamType = 0x4000;
inline constexpr Status kIllParamVal = 0x8000;
inline constexpr Status kUnknown = 0x10000;
inline constexpr Status kIllData = 0x20000;
inline constexpr Status kBusPassive = 0x40000;
inline constexpr Status kIllMode = 0x80000;
inline constexpr Status kCaution = 0x2000000;
inline constexpr Status kInitialize = 0x4000000;
inline constexpr Status kIllOperation = 0x8000000;

// Flags for MSGTYPE that can be combined: an extended FD frame with bit-rate switching is 0x02 +
// 0x04 + 0x08 = 0x0E. Standard is the absence of kTypeExtended and cannot be tested with a mask.
inline constexpr std::uint8_t kTypeStandard = 0x00;
inline constexpr std::uint8_t kTypeRtr = 0x01;
inline constexpr std::uint8_t kTypeExtended = 0x02;
inline constexpr std::uint8_t kTypeFd = 0x04;
inline constexpr std::uint8_t kTypeBrs = 0x08;
inline constexpr std::uint8_t kTypeEsi = 0x10;
inline constexpr std::uint8_t kTypeEcho = 0x20;
inline constexpr std::uint8_t kTypeErrFrame = 0x40;
inline constexpr std::uint8_t kTypeStatus = 0x80;

inline constexpr std::uint8_t kModeStandard = 0x00;
inline constexpr std::uint8_t kModeExtended = 0x02;

// Parameter numbers for CAN_GetValue and CAN_SetValue, one byte wide like the argument that
// carries them.
inline constexpr std::uint8_t kDeviceId = 0x01;
inline constexpr std::uint8_t kReceiveEvent = 0x03;
inline constexpr std::uint8_t kMessageFilter = 0x04;
inline constexpr std::uint8_t kApiVersion = 0x05;
inline constexpr std::uint8_t kChannelCondition = 0x0D;
inline constexpr std::uint8_t kHardwareName = 0x0E;
inline constexpr std::uint8_t kAttachedChannelsCount = 0x2A;
inline constexpr std::uint8_t kAttachedChannels = 0x2B;
inline constexpr std::uint8_t kAllowEchoFrames = 0x2C;

// PcanChannel keeps its filter state directly in these values.
inline constexpr std::uint32_t kFilterClose = 0;
inline constexpr std::uint32_t kFilterOpen = 1;
inline constexpr std::uint32_t kFilterCustom = 2;

inline constexpr std::uint32_t kFeatureFd = 0x01;
inline constexpr std::uint8_t kDeviceTypeUsb = 0x05;
inline constexpr std::uint32_t kChannelUnavailable = 0;
inline constexpr std::uint32_t kChannelAvailable = 1;
inline constexpr std::uint32_t kChannelOccupied = 2;
inline constexpr std::uint32_t kChannelPcanView = 3;

// The fields take 70 bytes, and the alignment of ID pads the record to 72. In CAN FD the DLC
// equals the length up to 8 and then grows in steps: 9 means 12 bytes, 15 means 64.
struct TPCANMsgFD {
    std::uint32_t ID;
    std::uint8_t MSGTYPE;
    std::uint8_t DLC;  // a DLC code 0..15, not a length
    std::uint8_t DATA[64];
};

struct TPCANChannelInformation {
    std::uint16_t channel_handle;
    std::uint8_t device_type;
    std::uint8_t controller_number;
    std::uint32_t device_features;
    // Room for 32 characters and a terminator. The array ends at offset 41, so three bytes of
    // padding put device_id at 44.
    char device_name[33];
    std::uint32_t device_id;
    std::uint32_t channel_condition;
};

// Offsets are checked besides the size, because two swapped fields of equal width would leave the
// size unchanged.
static_assert(sizeof(TPCANMsgFD) == 72);
static_assert(offsetof(TPCANMsgFD, ID) == 0);
static_assert(offsetof(TPCANMsgFD, MSGTYPE) == 4);
static_assert(offsetof(TPCANMsgFD, DLC) == 5);
static_assert(offsetof(TPCANMsgFD, DATA) == 6);

static_assert(sizeof(TPCANChannelInformation) == 52);
static_assert(offsetof(TPCANChannelInformation, channel_handle) == 0);
static_assert(offsetof(TPCANChannelInformation, device_type) == 2);
static_assert(offsetof(TPCANChannelInformation, controller_number) == 3);
static_assert(offsetof(TPCANChannelInformation, device_features) == 4);
static_assert(offsetof(TPCANChannelInformation, device_name) == 8);
static_assert(offsetof(TPCANChannelInformation, device_id) == 44);
static_assert(offsetof(TPCANChannelInformation, channel_condition) == 48);

}  // namespace talo::sim::pcan
