#pragma once

// The ZCAN driver library: finding and loading it once per process, and its functions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/zcan_records.hpp"
#include "adapters/zcan_vendor.hpp"
#include "platform/dynamic_library.hpp"

namespace talo::zcan {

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
    // Null where the library lacks it.
    std::uint32_t (*ZCAN_ReadChannelErrInfo)(ChannelHandle channel,
                                             ZCAN_CHANNEL_ERR_INFO* info) = nullptr;
    // Null where the library lacks it.
    std::uint32_t (*ZCAN_ReadChannelStatus)(ChannelHandle channel,
                                            ZCAN_CHANNEL_STATUS* status) = nullptr;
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
// cannot be loaded or lacks a function the vendor needs; an optional one it lacks stays null.
const ZcanLibrary& load_zcan_library(const ZcanVendor& vendor,
                                     const std::optional<std::filesystem::path>& lib_dir);
const ZcanLibrary& load_zlg_dll(const std::optional<std::filesystem::path>& lib_dir);
const ZcanLibrary& load_cx_dll(const std::optional<std::filesystem::path>& lib_dir);

// The text for the vendor's library at `dll_path` (UTF-8) that exists but did not load:
// "加载<word> DLL 失败 <path>: <cause>", the loader's text with its "%1" filled with the file
// name. For the two set-up mistakes met most a second line says what to do: a library of another
// bitness (a 32-bit one where the 64-bit one belongs, from the vendor's x64 folder) and a library
// it depends on that is missing (ZLG: the kerneldlls folder beside zlgcan.dll).
std::string load_failure_text(const ZcanVendor& vendor, std::string_view dll_path,
                              std::string_view cause, platform::LoadFailure failure);

// What the vendor's process-wide cache holds: the library paths loaded and the directories
// registered for their dependencies, in the order they were added.
struct ZcanLibraryCacheState {
    std::vector<std::string> libraries;
    std::vector<std::string> registered_directories;
};
ZcanLibraryCacheState library_cache_state(const ZcanVendor& vendor);

}  // namespace talo::zcan
