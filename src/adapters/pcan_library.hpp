#pragma once

// PEAK's PCAN-Basic, declared from its documented values and layouts, loaded at first use: the
// file named by TALO_CANFD_PCAN_LIB when it is set, else PCANBasic.dll (libpcanbasic.so outside
// Windows) through the system's search.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dynamic_library.hpp"

namespace talo {

namespace pcan {

using Handle = std::uint16_t;
using Status = std::uint32_t;

inline constexpr Handle PCAN_NONEBUS = 0x00;

inline constexpr Status PCAN_ERROR_OK = 0x0;
inline constexpr Status PCAN_ERROR_XMTFULL = 0x1;
inline constexpr Status PCAN_ERROR_OVERRUN = 0x2;
inline constexpr Status PCAN_ERROR_BUSLIGHT = 0x4;
inline constexpr Status PCAN_ERROR_BUSHEAVY = 0x8;
inline constexpr Status PCAN_ERROR_BUSOFF = 0x10;
inline constexpr Status PCAN_ERROR_QRCVEMPTY = 0x20;
inline constexpr Status PCAN_ERROR_QOVERRUN = 0x40;
inline constexpr Status PCAN_ERROR_QXMTFULL = 0x80;
inline constexpr Status PCAN_ERROR_NODRIVER = 0x200;
// A field rather than bits: 0x1400 ILLHW, 0x1800 ILLNET, 0x1C00 ILLCLIENT.
inline constexpr Status PCAN_ERROR_ILLHANDLE_FIELD = 0x1C00;
inline constexpr Status PCAN_ERROR_BUSPASSIVE = 0x40000;
inline constexpr Status PCAN_ERROR_INITIALIZE = 0x4000000;

inline constexpr std::uint8_t PCAN_MESSAGE_EXTENDED = 0x02;
inline constexpr std::uint8_t PCAN_MESSAGE_FD = 0x04;
inline constexpr std::uint8_t PCAN_MESSAGE_BRS = 0x08;
inline constexpr std::uint8_t PCAN_MESSAGE_ERRFRAME = 0x40;
inline constexpr std::uint8_t PCAN_MESSAGE_STATUS = 0x80;

inline constexpr std::uint8_t PCAN_MODE_STANDARD = 0x00;
inline constexpr std::uint8_t PCAN_MODE_EXTENDED = 0x02;

inline constexpr std::uint8_t PCAN_RECEIVE_EVENT = 0x03;
inline constexpr std::uint8_t PCAN_MESSAGE_FILTER = 0x04;
inline constexpr std::uint8_t PCAN_API_VERSION = 0x05;  // text
inline constexpr std::uint8_t PCAN_ATTACHED_CHANNELS_COUNT = 0x2A;
inline constexpr std::uint8_t PCAN_ATTACHED_CHANNELS = 0x2B;
inline constexpr std::uint8_t PCAN_ALLOW_ECHO_FRAMES = 0x2C;

inline constexpr std::uint32_t PCAN_PARAMETER_ON = 1;
inline constexpr std::uint32_t PCAN_FILTER_CLOSE = 0;
inline constexpr std::uint32_t PCAN_FILTER_OPEN = 1;

// A channel's condition, as PCAN_ATTACHED_CHANNELS reports it.
inline constexpr std::uint32_t PCAN_CHANNEL_UNAVAILABLE = 0;
inline constexpr std::uint32_t PCAN_CHANNEL_AVAILABLE = 1;
inline constexpr std::uint32_t PCAN_CHANNEL_OCCUPIED = 2;
inline constexpr std::uint32_t PCAN_CHANNEL_PCANVIEW = 3;

struct TPCANMsgFD {
    std::uint32_t ID;
    std::uint8_t MSGTYPE;
    std::uint8_t DLC;  // a DLC code, not a length
    std::array<std::uint8_t, 64> DATA;
};

struct TPCANChannelInformation {
    std::uint16_t channel_handle;
    std::uint8_t device_type;
    std::uint8_t controller_number;
    std::uint32_t device_features;
    std::array<char, 33> device_name;
    std::uint32_t device_id;
    std::uint32_t channel_condition;
};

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

// 64-bit Windows has a single calling convention, so the types carry none.
struct Functions {
    Status (*CAN_InitializeFD)(Handle channel, char* bitrate) = nullptr;
    Status (*CAN_Uninitialize)(Handle channel) = nullptr;
    Status (*CAN_ReadFD)(Handle channel, TPCANMsgFD* message,
                         std::uint64_t* timestamp_us) = nullptr;
    Status (*CAN_WriteFD)(Handle channel, TPCANMsgFD* message) = nullptr;
    Status (*CAN_FilterMessages)(Handle channel, std::uint32_t from_id, std::uint32_t to_id,
                                 std::uint8_t mode) = nullptr;
    Status (*CAN_GetValue)(Handle channel, std::uint8_t parameter, void* buffer,
                           std::uint32_t length) = nullptr;
    Status (*CAN_SetValue)(Handle channel, std::uint8_t parameter, void* buffer,
                           std::uint32_t length) = nullptr;
    Status (*CAN_GetErrorText)(Status status, std::uint16_t language, char* buffer) = nullptr;
    // Optional: null where the library lacks it.
    Status (*CAN_GetStatus)(Handle channel) = nullptr;
};

// The library in messages and in the driver name.
inline constexpr std::string_view kLibraryWord = "PCAN-Basic";

// A loaded and bound PCAN-Basic, kept until the process ends.
struct Library {
    std::unique_ptr<platform::DynamicLibrary> file;
    Functions fn;
};

// PCAN-Basic, loaded and bound; AdapterOpenError when it cannot be loaded or lacks a function it
// needs (CAN_GetStatus may be missing).
const Library& require_library();

// The library's English text for a status, with the status; our own words when it has none.
std::string error_text(const Library& library, Status status);

// The text for PCAN-Basic that did not load from `file` (UTF-8: the variable's path, or the name
// the system searched for; `found` when that file is there), the loader saying `cause`:
// "PCAN 适配器需要安装 PCAN-Basic", unless the loader's code says the file is a library of
// another bitness (a 32-bit PCANBasic.dll where the x64 one belongs) or, for a file that is
// there, that a library it depends on is missing; then the file, the loader's text (its "%1"
// filled with the file name) and what to do.
std::string load_failure_text(std::string_view file, bool found, std::string_view cause,
                              platform::LoadFailure failure);

// Throws PcanLibraryError for a status other than PCAN_ERROR_OK.
void check(const Library& library, Status status);

// Sets one 32-bit parameter of a channel; throws as check() does.
void set_u32(const Library& library, Handle handle, std::uint8_t parameter, std::uint32_t value);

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

}  // namespace talo
