#pragma once

// The table of what differs between the two ZCAN vendors, ZLG (zlgcan.dll) and Chuangxin
// (ControlCANFD.dll): the library and its search, the device types, the driver's behaviour.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "models/bus_config.hpp"

namespace talo::zcan {

// One name of a device type and the number handed to ZCAN_OpenDevice.
struct DeviceType {
    std::string_view name;
    std::uint32_t number;
};

// Everything in which the two vendors differ; the shared machinery reads only this table.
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
    // Bound when the library has them; without one the adapter does without what it offers.
    std::span<const std::string_view> optional_functions;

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
    bool has_channel_error_detail;  // a refused transmit shows the channel error code

    // Capabilities.
    std::string_view driver_name;
    std::string_view vendor_name;
};

extern const ZcanVendor kZlg;
extern const ZcanVendor kChuangxin;

inline constexpr std::string_view DEFAULT_DEVICE_TYPE = "USBCANFD_200U";

}  // namespace talo::zcan
