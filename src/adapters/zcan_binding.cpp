/*
 * Finds, loads and binds the ZCAN driver libraries of two vendors and runs one CAN FD channel on
 * top of them. Constant vendor tables hold names, function lists and switches, and the loader and
 * the adapter read their differences from those tables. An open parses the channel choice, takes
 * the library from a mutex-guarded process-wide cache, opens and checks the device, applies the
 * vendor's settings, then initialises and starts the channel. Sending, receiving and flushing need
 * that channel and throw without it. Driver calls go through `call`, which keeps the thread's last
 * error, and a failed open is undone by `close`.
 */
#include "adapters/zcan_binding.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "adapters/dll_paths.hpp"
#include "adapters/zcan_channel.hpp"
#include "platform/process_info.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo::zcan {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither hurries nor delays a query.
constexpr auto kOnlineCheckInterval = std::chrono::seconds(1);

namespace {

// Several names may carry one number, and their order then matters: 12 is labelled CANETUDP
// because that row stands before CANETE. Put a new alias below the name that labels should show.
constexpr DeviceType kZlgDeviceTypes[] = {
    {"PCI5121", 1},
    {"PCI9810", 2},
    {"USBCAN1", 3},
    {"USBCAN2", 4},
    {"PCI9820", 5},
    {"CAN232", 6},
    {"PCI5110", 7},
    {"CANLITE", 8},
    {"ISA9620", 9},
    {"ISA5420", 10},
    {"PC104CAN", 11},
    {"CANETUDP", 12},
    {"CANETE", 12},
    {"DNP9810", 13},
    {"PCI9840", 14},
    {"PC104CAN2", 15},
    {"PCI9820I", 16},
    {"CANETTCP", 17},
    {"PCIE_9220", 18},
    {"PCI5010U", 19},
    {"USBCAN_E_U", 20},
    {"USBCAN_2E_U", 21},
    {"PCI5020U", 22},
    {"EG20T_CAN", 23},
    {"PCIE9221", 24},
    {"WIFICAN_TCP", 25},
    {"WIFICAN_UDP", 26},
    {"PCIE9120", 27},
    {"PCIE9110", 28},
    {"PCIE9140", 29},
    {"USBCAN_4E_U", 31},
    {"CANDTU_200UR", 32},
    {"CANDTU_MINI", 33},
    {"USBCAN_8E_U", 34},
    {"CANREPLAY", 35},
    {"CANDTU_NET", 36},
    {"CANDTU_100UR", 37},
    {"PCIE_CANFD_100U", 38},
    {"PCIE_CANFD_200U", 39},
    {"PCIE_CANFD_400U", 40},
    {"USBCANFD_200U", 41},
    {"USBCANFD_100U", 42},
    {"USBCANFD_MINI", 43},
    {"CANFDCOM_100IE", 44},
    {"CANSCOPE", 45},
    {"CLOUD", 46},
    {"CANDTU_NET_400", 47},
    {"CANFDNET_TCP", 48},
    {"CANFDNET_200U_TCP", 48},
    {"CANFDNET_UDP", 49},
    {"CANFDNET_200U_UDP", 49},
    {"CANFDWIFI_TCP", 50},
    {"CANFDWIFI_100U_TCP", 50},
    {"CANFDWIFI_UDP", 51},
    {"CANFDWIFI_100U_UDP", 51},
    {"CANFDNET_400U_TCP", 52},
    {"CANFDNET_400U_UDP", 53},
    {"CANFDBLUE_200U", 54},
    {"CANFDNET_100U_TCP", 55},
    {"CANFDNET_100U_UDP", 56},
    {"CANFDNET_800U_TCP", 57},
    {"CANFDNET_800U_UDP", 58},
    {"USBCANFD_800U", 59},
    {"PCIE_CANFD_100U_EX", 60},
    {"PCIE_CANFD_400U_EX", 61},
    {"PCIE_CANFD_200U_MINI", 62},
    {"PCIE_CANFD_200U_EX", 63},
    {"PCIE_CANFD_200U_M2", 63},
    {"CANFDDTU_400_TCP", 64},
    {"CANFDDTU_400_UDP", 65},
    {"CANFDWIFI_200U_TCP", 66},
    {"CANFDWIFI_200U_UDP", 67},
    {"CANFDDTU_800ER_TCP", 68},
    {"CANFDDTU_800ER_UDP", 69},
    {"CANFDDTU_800EWGR_TCP", 70},
    {"CANFDDTU_800EWGR_UDP", 71},
    {"CANFDDTU_600EWGR_TCP", 72},
    {"CANFDDTU_600EWGR_UDP", 73},
    {"CANFDDTU_CASCADE_TCP", 74},
    {"CANFDDTU_CASCADE_UDP", 75},
    {"USBCANFD_400U", 76},
    {"CANFDDTU_200U", 77},
    {"ZPSCANFD_TCP", 78},
    {"ZPSCANFD_USB", 79},
    {"CANFDBRIDGE_PLUS", 80},
    {"CANFDDTU_300U", 81},
    {"PCIE_CANFD_800U", 82},
    {"PCIE_CANFD_1200U", 83},
    {"MINI_PCIE_CANFD", 84},
    {"USBCANFD_800H", 85},
    {"BG002", 86},
    {"BG004", 87},
    {"OFFLINE_DEVICE", 98},
    {"VIRTUAL_DEVICE", 99},
};

// The prefixed spellings are rows of their own because this vendor's prefix is stripped only from
// names the table lacks. USBCANFD_MINI stands first of the three names for 43, so it is the one
// shown.
constexpr DeviceType kCxDeviceTypes[] = {
    {"USBCANFD_200U", 41},      {"ZCAN_USBCANFD_200U", 41}, {"USBCANFD_100U", 42},
    {"ZCAN_USBCANFD_100U", 42}, {"USBCANFD_MINI", 43},      {"USBCANFD_100U_MINI", 43},
    {"ZCAN_USBCANFD_MINI", 43}, {"USBCAN_E_U", 20},         {"VCI_USBCAN_E_U", 20},
    {"USBCAN_2E_U", 21},        {"VCI_USBCAN_2E_U", 21},
};

constexpr std::string_view kZlgDependencyDirs[] = {"", "kerneldlls", "kerneldlls/ZPS"};
constexpr std::string_view kCxDependencyDirs[] = {""};

// Each name must be spelt as in `configure_dll`. A name listed here without a `bind` line there is
// never looked up, so its absence from the library would go unnoticed.
constexpr std::string_view kZlgFunctions[] = {
    "ZCAN_OpenDevice",         "ZCAN_CloseDevice", "ZCAN_GetDeviceInf",
    "ZCAN_IsDeviceOnLine",     "ZCAN_SetValue",    "ZCAN_InitCAN",
    "ZCAN_StartCAN",           "ZCAN_ResetCAN",    "ZCAN_ClearBuffer",
    "ZCAN_ReadChannelErrInfo", "ZCAN_TransmitFD",  "ZCAN_ReceiveFD",
};
// Bit rates, CAN FD standard and termination have functions of their own here, where the other
// list has ZCAN_SetValue. ZCAN_ReadChannelErrInfo is not listed, so its pointer stays null.
constexpr std::string_view kCxFunctions[] = {
    "ZCAN_OpenDevice",  "ZCAN_CloseDevice", "ZCAN_GetDeviceInf",     "ZCAN_IsDeviceOnLine",
    "ZCAN_SetAbitBaud", "ZCAN_SetDbitBaud", "ZCAN_SetCANFDStandard", "ZCAN_SetResistanceEnable",
    "ZCAN_InitCAN",     "ZCAN_StartCAN",    "ZCAN_ResetCAN",         "ZCAN_ClearBuffer",
    "ZCAN_TransmitFD",  "ZCAN_ReceiveFD",
};

}  // namespace

// The header's extern declaration gives this constant external linkage, and constexpr has it ready
// before any dynamic initialisation runs. Adapters keep a reference to the table they are given,
// not a copy.
constexpr ZcanVendor kZlg{
    .word = "周立功",
    .library_file = "zlgcan.dll",
    .relative_dir = {"ZLG_lib", "zlgcan_x64"},
    .env_var = "TALO_CANFD_ZLG_LIB_DIR",
    .lib_dir = &BusConfig::zlg_lib_dir,
    .dependency_dirs = kZlgDependencyDirs,
    .functions = kZlgFunctions,
    .device_type = &BusConfig::zlg_device_type,
    .device_index = &BusConfig::zlg_device_index,
    .channel_index = &BusConfig::zlg_channel_index,
    .device_types = kZlgDeviceTypes,
    .strips_zcan_prefix_always = true,
    .hints_zlg_lookalike = false,
    .advice_line =
        "请确认周立功 ZLG 驱动已安装、设备型号和索引正确，并关闭 ZCANPRO 或其它占用 CAN "
        "盒的软件。",
    .names_unsupported_status = true,
    .has_tx_echo = true,
    .has_channel_error_detail = true,
    .driver_name = "ZLG ZCAN",
    .vendor_name = "ZLG",
};

// `has_channel_error_detail` has to agree with the function list: it is false here, and
// kCxFunctions does not name the function that reads the error code.
constexpr ZcanVendor kChuangxin{
    .word = "创芯",
    .library_file = "ControlCANFD.dll",
    .relative_dir = {"CX_V1.21", "x64"},
    .env_var = "TALO_CANFD_CX_LIB_DIR",
    .lib_dir = &BusConfig::cx_lib_dir,
    .dependency_dirs = kCxDependencyDirs,
    .functions = kCxFunctions,
    .device_type = &BusConfig::cx_device_type,
    .device_index = &BusConfig::cx_device_index,
    .channel_index = &BusConfig::cx_channel_index,
    .device_types = kCxDeviceTypes,
    .strips_zcan_prefix_always = false,
    .hints_zlg_lookalike = true,
    .advice_line =
        "请确认创芯 ControlCANFD 驱动已安装、设备型号和索引正确，并关闭其它占用 CAN "
        "盒的软件。",
    .names_unsupported_status = false,
    .has_tx_echo = false,
    .has_channel_error_detail = false,
    .driver_name = "CX ControlCANFD",
    .vendor_name = "Chuangxin",
};

namespace {

// One vendor's process-wide tables.
struct VendorCache {
    // The pointer keeps each library at a fixed address, which matters because callers hold plain
    // references to it for as long as they like.
    std::map<std::string, std::unique_ptr<ZcanLibrary>> libraries;  // by path comparison key
    std::vector<std::string> library_paths;                         // in load order
    // Holds the comparison form of the directories in `added_dirs`, so that two spellings with the
    // same key count as one directory.
    std::unordered_set<std::string> added_dir_keys;
    std::vector<std::string> added_dirs;  // in registration order
    // Can be shorter than `added_dirs`: a directory whose registration came back null is still
    // listed there, but there is no object to keep.
    std::vector<std::unique_ptr<platform::DllDirectoryRegistration>> registrations;
};

// One mutex covers both vendors, so a load for one waits for a running load of the other.
struct LibraryCaches {
    std::mutex mutex;
    // The key is a view, not a copy, so the vendor's `library_file` must outlive the map. The
    // string literals of the vendor tables do.
    std::map<std::string_view, VendorCache> vendors;  // by library file name
};

// Driver libraries and their directory registrations stay until the process ends: the caches
// are never destroyed, not even by static destruction at exit, so nothing unloads a library.
LibraryCaches& library_caches() {
    // A union does not destroy its members by itself, so the empty destructor leaves `caches`
    // alive at exit. The local static is built on first use, and only once even when several
    // threads arrive together.
    union Holder {
        LibraryCaches caches;
        Holder() : caches() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.caches;
}

std::string load_failure(const ZcanVendor& vendor, const std::string& dll_path,
                         std::string_view cause) {
    return "加载" + std::string(vendor.word) + " DLL 失败 " + dll_path + ": " + std::string(cause);
}

// Fills one function pointer, taking its type from the slot. A name the vendor does not list
// returns early and leaves the slot null; a listed name that the library lacks refuses the whole
// library.
template <typename Function>
void bind(const ZcanVendor& vendor, const ZcanLibrary& dll, std::string_view name, Function& slot) {
    if (std::find(vendor.functions.begin(), vendor.functions.end(), name) ==
        vendor.functions.end()) {
        return;
    }
    // A string_view need not end in a NUL, so the name is copied into a string before it is passed
    // as a C string.
    void* symbol = dll.library->symbol(std::string(name).c_str());
    if (symbol == nullptr) {
        throw AdapterOpenError(load_failure(vendor, dll.path, "缺少函数 " + std::string(name)));
    }
    // bit_cast compiles only when both pointer types have the same size, which holds on 64-bit
    // Windows.
    slot = std::bit_cast<Function>(symbol);
}

// Looks up every function the vendor uses.
void configure_dll(const ZcanVendor& vendor, ZcanLibrary& dll) {
    // All sixteen names are offered for either vendor and `bind` picks. ZLG binds twelve and
    // leaves the four separate setters null; Chuangxin binds fourteen and leaves ZCAN_SetValue and
    // ZCAN_ReadChannelErrInfo null.
    ZcanFunctions& fn = dll.fn;
    bind(vendor, dll, "ZCAN_OpenDevice", fn.ZCAN_OpenDevice);
    bind(vendor, dll, "ZCAN_CloseDevice", fn.ZCAN_CloseDevice);
    bind(vendor, dll, "ZCAN_GetDeviceInf", fn.ZCAN_GetDeviceInf);
    bind(vendor, dll, "ZCAN_IsDeviceOnLine", fn.ZCAN_IsDeviceOnLine);
    bind(vendor, dll, "ZCAN_SetValue", fn.ZCAN_SetValue);
    bind(vendor, dll, "ZCAN_SetAbitBaud", fn.ZCAN_SetAbitBaud);
    bind(vendor, dll, "ZCAN_SetDbitBaud", fn.ZCAN_SetDbitBaud);
    bind(vendor, dll, "ZCAN_SetCANFDStandard", fn.ZCAN_SetCANFDStandard);
    bind(vendor, dll, "ZCAN_SetResistanceEnable", fn.ZCAN_SetResistanceEnable);
    bind(vendor, dll, "ZCAN_InitCAN", fn.ZCAN_InitCAN);
    bind(vendor, dll, "ZCAN_StartCAN", fn.ZCAN_StartCAN);
    bind(vendor, dll, "ZCAN_ResetCAN", fn.ZCAN_ResetCAN);
    bind(vendor, dll, "ZCAN_ClearBuffer", fn.ZCAN_ClearBuffer);
    bind(vendor, dll, "ZCAN_ReadChannelErrInfo", fn.ZCAN_ReadChannelErrInfo);
    bind(vendor, dll, "ZCAN_TransmitFD", fn.ZCAN_TransmitFD);
    bind(vendor, dll, "ZCAN_ReceiveFD", fn.ZCAN_ReceiveFD);
}

// Registers the directories the library's own dependencies are loaded from, each once per
// process; a directory that does not exist is skipped.
void register_dependency_dirs(const ZcanVendor& vendor, VendorCache& cache,
                              const fs::path& library_dir) {
    for (const auto relative : vendor.dependency_dirs) {
        fs::path directory = library_dir;
        if (!relative.empty()) {
            directory /= fs::path(relative);
        }
        // The table writes forward slashes; native separators are put in before the path is
        // compared, registered and listed.
        directory.make_preferred();
        std::error_code error;
        // The error-code overload does not throw, so a directory that cannot be examined counts as
        // absent. It is not remembered either, and a later load looks at it again.
        if (!fs::is_directory(directory, error)) {
            continue;
        }
        const std::string key = platform::path_compare_key(directory);
        // The insert is both the test and the record: a key already present means an earlier load
        // has dealt with this directory.
        if (!cache.added_dir_keys.insert(key).second) {
            continue;
        }
        if (auto registration = platform::add_dll_directory(directory)) {
            cache.registrations.push_back(std::move(registration));
        }
        cache.added_dirs.push_back(platform::path_to_utf8(directory));
    }
}

}  // namespace

// The search and the file check run on each call, before the cache is consulted, so even a library
// already loaded is returned only while its file can still be found.
const ZcanLibrary& load_zcan_library(const ZcanVendor& vendor,
                                     const std::optional<fs::path>& lib_dir) {
    const auto location =
        resolve_runtime_dll_dir(lib_dir, vendor.relative_dir, vendor.library_file, vendor.env_var);
    const fs::path dll_path = location.directory / fs::path(vendor.library_file);
    std::error_code error;
    if (!fs::exists(dll_path, error)) {
        std::string message = "未找到" + std::string(vendor.word) + " " +
                              std::string(vendor.library_file) + "，已检查:";
        for (const auto& searched : location.searched) {
            message += "\n  - " + platform::path_to_utf8(searched / fs::path(vendor.library_file));
        }
        throw AdapterOpenError(message);
    }

    LibraryCaches& caches = library_caches();
    // Held through the load and the binding, so two threads opening the same library at once load
    // it once and the second finds it cached.
    const std::lock_guard lock(caches.mutex);
    VendorCache& cache = caches.vendors[vendor.library_file];
    const std::string key = platform::path_compare_key(dll_path);
    if (const auto found = cache.libraries.find(key); found != cache.libraries.end()) {
        return *found->second;
    }
    // Tested only after the file was found and the cache missed, so a missing file is reported as
    // such even on a system without a loader.
    if (!platform::has_dynamic_loader()) {
        throw AdapterOpenError(std::string(vendor.word) + "适配器需要 Windows 和 " +
                               platform::dynamic_loader_name());
    }
    // Has to come before the load, because the loader resolves the library's own dependencies
    // while loading it.
    register_dependency_dirs(vendor, cache, location.directory);

    auto dll = std::make_unique<ZcanLibrary>();
    dll->path = platform::path_to_utf8(dll_path);
    // Whatever the loader throws is turned into AdapterOpenError with its text kept, so callers
    // meet one exception type for a failed load.
    try {
        dll->library = platform::DynamicLibrary::load(dll_path);
    } catch (const std::exception& load_error) {
        throw AdapterOpenError(load_failure(vendor, dll->path, load_error.what()));
    }
    // A missing function throws here, before anything is cached, so the next open starts the load
    // afresh.
    configure_dll(vendor, *dll);

    // Taken before the pointer is moved into the map. The move hands over ownership but leaves the
    // object where it is, so the reference stays valid.
    const ZcanLibrary& bound = *dll;
    cache.library_paths.push_back(dll->path);
    cache.libraries.emplace(key, std::move(dll));
    return bound;
}

const ZcanLibrary& load_zlg_dll(const std::optional<fs::path>& lib_dir) {
    return load_zcan_library(kZlg, lib_dir);
}

const ZcanLibrary& load_cx_dll(const std::optional<fs::path>& lib_dir) {
    return load_zcan_library(kChuangxin, lib_dir);
}

// Returns copies made under the lock, so the result does not change with later loads. A vendor
// never loaded gets an empty entry and yields two empty lists.
ZcanLibraryCacheState library_cache_state(const ZcanVendor& vendor) {
    LibraryCaches& caches = library_caches();
    const std::lock_guard lock(caches.mutex);
    const VendorCache& cache = caches.vendors[vendor.library_file];
    return {cache.library_paths, cache.added_dirs};
}

std::string version(std::uint16_t value) {
    // The minor number is padded to at least two digits: 0x020C gives V2.12, and 0x01FF gives
    // V1.255.
    const unsigned minor = value & 0xFFU;
    return "V" + std::to_string(value >> 8) + "." + (minor < 10 ? "0" : "") + std::to_string(minor);
}

// Text that fills its field without a NUL is read to the end of the span. Dropped bytes leave no
// mark: 41 C8 42 00 gives "AB".
std::string decode_c_string(std::span<const std::uint8_t> raw) {
    std::string text;
    for (const auto byte : raw) {
        if (byte == 0) {
            break;
        }
        if (byte <= 0x7F) {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

std::string status_name(const ZcanVendor& vendor, std::uint32_t value) {
    switch (value) {
        case STATUS_ERR:
            return "STATUS_ERR";
        case STATUS_OK:
            return "STATUS_OK";
        case STATUS_ONLINE:
            return "STATUS_ONLINE";
        case STATUS_OFFLINE:
            return "STATUS_OFFLINE";
        case STATUS_UNSUPPORTED:
            // Without the vendor's name for it, this value falls through to the numeric form,
            // "status=4".
            if (vendor.names_unsupported_status) {
                return "STATUS_UNSUPPORTED";
            }
            break;
        default:
            break;
    }
    return "status=" + std::to_string(value);
}

std::optional<CanFdFrame> convert_rx(const ZCAN_RECEIVE_FD_DATA& item) {
    const std::uint32_t can_id = item.frame.can_id;
    if ((can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0) {
        return std::nullopt;
    }
    const std::uint32_t identifier = can_id & CAN_ID_FLAG;
    // An identifier above 0x7FF is refused even when the extended flag is not set, so whatever
    // passes fits in 11 bits.
    if (identifier > CAN_SFF_MASK) {
        return std::nullopt;
    }
    // `len` is a byte and could say up to 255; the limit of 64 keeps the copy inside the record's
    // array.
    const std::size_t length = std::min<std::size_t>(item.frame.len, item.frame.data.size());
    const auto first = item.frame.data.begin();
    // Only the bit-rate switch is read from the record's flags; the frame is marked CAN FD in any
    // case. Microseconds become seconds, so 1500000 gives 1.5.
    return CanFdFrame(identifier, Bytes(first, first + static_cast<std::ptrdiff_t>(length)),
                      /*is_fd=*/true, (item.frame.flags & CANFD_BRS) != 0,
                      static_cast<double>(item.timestamp) / 1'000'000.0);
}

// The derived part is already gone at this point. `close` is final and uses only this class's
// members, so calling it here is well defined.
ZcanAdapter::~ZcanAdapter() {
    close();
}

// Has to run directly after the driver function, since a later system call on the same thread may
// overwrite the value.
std::uint32_t ZcanAdapter::capture_last_error() {
    return platform::last_error();
}

void ZcanAdapter::open(const BusConfig& config) {
    const std::string word(vendor_.word);
    // Checked before `close`, so a configuration without CAN FD is refused while a channel that is
    // already open stays open.
    if (!config.fd_enabled) {
        throw AdapterOpenError(word + "适配器需要启用 CANFD");
    }
    // From here on the previous channel is given up, and any later failure leaves the adapter
    // closed.
    close();
    ZcanChannelSpec spec = parse_channel_spec(vendor_, config);
    const ZcanLibrary& dll = load_zcan_library(vendor_, config.*vendor_.lib_dir);

    DeviceHandle device = call(dll.fn.ZCAN_OpenDevice, static_cast<std::uint32_t>(spec.device_type),
                               static_cast<std::uint32_t>(spec.device_index), std::uint32_t{0});
    // No member has been set yet, so there is nothing to undo. The last error is still the one the
    // open call left.
    if (device == nullptr) {
        throw AdapterOpenError(open_device_error(vendor_, spec, dll.path, last_error_));
    }
    // Stored before the try block: `close` needs the library and handle to release the device
    // after a failure, and `offline_message` takes its label from `spec_`.
    dll_ = &dll;
    device_handle_ = device;
    spec_ = spec;

    try {
        const std::string label = spec.label();
        const std::uint32_t online = call(dll.fn.ZCAN_IsDeviceOnLine, device);
        // Starts the interval for the queries made by empty receives, so the first of them comes a
        // second after this one at the earliest.
        online_checked_at_ = Clock::now();
        if (auto failure = offline_message(online)) {
            throw AdapterOpenError(*failure);
        }

        info_ = read_device_info();
        // The index counts from zero: with two channels reported, 0 and 1 pass and 2 is refused.
        // The test is skipped when the device information could not be read or gives no channel
        // count.
        if (info_ && info_->can_Num != 0 && spec.channel_index >= info_->can_Num) {
            throw AdapterOpenError(word + "通道 " + std::to_string(spec.channel_index) +
                                   " 超出范围；设备报告共有 " + std::to_string(info_->can_Num) +
                                   " 个通道");
        }

        // `channel_handle_` is still null here, so a throw closes the device without resetting a
        // channel.
        apply_channel_settings(spec, config);

        ZCAN_CHANNEL_INIT_CONFIG init{};
        init.can_type = TYPE_CANFD;
        // The empty braces above initialise only the union's first member, the 16-byte `can`. This
        // assignment makes `canfd` the active member and zeroes all its fields; the bit rates come
        // from `apply_channel_settings`.
        init.config.canfd = ZCAN_CHANNEL_CANFD_INIT_CONFIG{};  // mode 0, no hardware filter
        ChannelHandle channel = call(dll.fn.ZCAN_InitCAN, device,
                                     static_cast<std::uint32_t>(spec.channel_index), &init);
        if (channel == nullptr) {
            throw AdapterOpenError("初始化" + word + "通道失败 " + label);
        }
        // Kept before the start, so that a channel that fails to start is reset by `close`.
        channel_handle_ = channel;

        const std::uint32_t started = call(dll.fn.ZCAN_StartCAN, channel);
        if (started != STATUS_OK) {
            throw AdapterOpenError("启动" + word + "通道失败 " + label + ": " +
                                   status_name(vendor_, started));
        }
        config_ = config;
    } catch (...) {
        // Releases what was reached so far, then passes on the original exception.
        close();
        throw;
    }
}

// May be called at any stage of an open and more than once, since null handles are skipped. The
// channel is reset before its device is closed, and the drivers' answers are ignored. The filters
// are kept and apply again after the next open.
void ZcanAdapter::close() {
    if (dll_ != nullptr && channel_handle_ != nullptr) {
        call(dll_->fn.ZCAN_ResetCAN, channel_handle_);
    }
    if (dll_ != nullptr && device_handle_ != nullptr) {
        call(dll_->fn.ZCAN_CloseDevice, device_handle_);
    }
    dll_ = nullptr;
    device_handle_ = nullptr;
    channel_handle_ = nullptr;
    config_.reset();
    spec_.reset();
    info_.reset();
}

// Replaces the whole list without a driver call, as filtering happens in `recv`. It therefore
// works before an open and takes effect with the next record read.
void ZcanAdapter::set_filters(const std::vector<CanFilter>& filters) {
    filters_ = filters;
}

// Offers the frame until the driver accepts it or the transmit timeout has passed, so the calling
// thread can block for about that long.
void ZcanAdapter::send_fd(const CanFdFrame& frame) {
    const ZcanLibrary& dll = require_channel();
    const BusConfig config = config_.value_or(BusConfig{});

    ZCAN_TRANSMIT_FD_DATA item{};
    item.transmit_type = 0;
    // The mask leaves only the 11 identifier bits, so no extended, remote or error flag can reach
    // the driver.
    item.frame.can_id = frame.arbitration_id() & CAN_SFF_MASK;
    item.frame.len = static_cast<std::uint8_t>(frame.data().size());
    item.frame.flags = frame.bitrate_switch() ? CANFD_BRS : 0;
    // The echo needs both the vendor's support and the caller's wish; otherwise the flag is left
    // out.
    if (vendor_.has_tx_echo && config.receive_own_messages) {
        item.frame.flags |= TX_ECHO_FLAG;
    }
    std::copy(frame.data().begin(), frame.data().end(), item.frame.data.begin());

    const std::string failed =
        std::string(vendor_.word) + "发送失败 id=0x" + hex_upper(frame.arbitration_id()) + ": ";
    // A negative timeout counts as zero. The deadline is tested after an attempt, so zero still
    // gives one try.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, config.tx_timeout_ms));
    std::string detail;
    for (;;) {
        const std::uint32_t sent = call(dll.fn.ZCAN_TransmitFD, channel_handle_, &item, 1U);
        if (sent == 1) {
            return;
        }
        if (vendor_.has_channel_error_detail) {
            // Overwritten at each refusal, so the exception carries the error code read after the
            // last attempt.
            detail = channel_error_message();
        }
        if (Clock::now() >= deadline) {
            throw TransportError(failed + "已发送 " + std::to_string(sent) + "/1" +
                                 (detail.empty() ? "" : "; " + detail));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads one record at a time until one is accepted, the driver returns none, or the time is over.
// An absent result can follow a dropped record as well as an empty queue.
std::optional<CanFdFrame> ZcanAdapter::recv(int timeout_ms) {
    const ZcanLibrary& dll = require_channel();
    // A receive that does not wait reads no clock for its deadline.
    const auto deadline =
        timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms) : Clock::time_point{};
    for (;;) {
        std::int32_t wait_ms = 0;
        if (timeout_ms > 0) {
            // Worked out afresh on each pass, because dropped records use up time: with a timeout
            // of 100 ms and a filtered record after 30, the next wait is 70. A deadline already
            // passed gives 0, not a negative wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = static_cast<std::int32_t>(std::max<std::int64_t>(0, left.count()));
        }
        ZCAN_RECEIVE_FD_DATA item{};
        const std::uint32_t count =
            call(dll.fn.ZCAN_ReceiveFD, channel_handle_, &item, 1U, wait_ms);
        if (count == 0) {
            // May throw when the device is gone, so an empty result is returned only if the query
            // was not due or found nothing wrong.
            check_online_when_due();
            return std::nullopt;
        }
        if (auto frame = convert_rx(item); frame && matches_filters(*frame)) {
            return frame;
        }
        // Without a timeout one dropped record ends the call. With one, reading goes on, but
        // steady unwanted traffic cannot hold the caller past the deadline.
        if (timeout_ms <= 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
}

void ZcanAdapter::flush_rx() {
    const ZcanLibrary& dll = require_channel();
    const std::uint32_t result = call(dll.fn.ZCAN_ClearBuffer, channel_handle_);
    if (result != STATUS_OK) {
        throw TransportError("清空" + std::string(vendor_.word) +
                             "接收缓冲区失败: " + status_name(vendor_, result));
    }
}

AdapterCapabilities ZcanAdapter::get_capabilities() const {
    AdapterCapabilities capabilities{
        .supports_can_fd = true,
        .max_dlc = static_cast<int>(CANFD_MAX_PAYLOAD),
        .can_set_bitrate = true,
        .can_set_data_bitrate = true,
        .supports_hw_timestamp = true,
        .supports_listen_only = false,
        .driver_name = std::string(vendor_.driver_name),
        .vendor = std::string(vendor_.vendor_name),
    };
    // Driver version and serial number come from the device read at the open, so they are left
    // unset before an open, after a close, or when that read failed.
    if (info_) {
        capabilities.driver_version = version(info_->dr_Version);
        capabilities.channel_serial = decode_c_string(info_->str_Serial_Num);
    }
    return capabilities;
}

const ZcanLibrary& ZcanAdapter::require_channel() const {
    // The channel handle is tested too, because during an open the library and device are set
    // before a channel exists.
    if (dll_ == nullptr || channel_handle_ == nullptr) {
        throw TransportError(not_open_message());
    }
    return *dll_;
}

std::string ZcanAdapter::not_open_message() const {
    return std::string(vendor_.word) + "适配器尚未打开";
}

std::optional<std::string> ZcanAdapter::offline_message(std::uint32_t online) const {
    // Only these two answers refuse the device. Any other, STATUS_UNSUPPORTED included, lets it be
    // used.
    if (online != STATUS_OFFLINE && online != STATUS_ERR) {
        return std::nullopt;
    }
    const std::string word(vendor_.word);
    const std::string label = spec_ ? spec_->label() : std::string();
    return online == STATUS_OFFLINE ? word + "设备离线 " + label
                                    : "查询" + word + "设备在线状态失败 " + label;
}

void ZcanAdapter::check_online_when_due() {
    const auto now = Clock::now();
    // A query is due from exactly one second on.
    if (now - online_checked_at_ < kOnlineCheckInterval) {
        return;
    }
    // Set before the query, so one that ends in an exception counts as well: a caller that keeps
    // receiving from a lost device gets the exception at most once a second and empty results in
    // between.
    online_checked_at_ = now;
    const std::uint32_t online = call(dll_->fn.ZCAN_IsDeviceOnLine, device_handle_);
    if (auto failure = offline_message(online)) {
        throw TransportError(*failure);
    }
}

// A failed read is not an error: the open goes on, without the channel range check.
std::optional<ZCAN_DEVICE_INFO> ZcanAdapter::read_device_info() {
    if (dll_ == nullptr || device_handle_ == nullptr) {
        return std::nullopt;
    }
    ZCAN_DEVICE_INFO info{};
    if (call(dll_->fn.ZCAN_GetDeviceInf, device_handle_, &info) != STATUS_OK) {
        return std::nullopt;
    }
    return info;
}

// An empty list accepts everything. Extended filters are passed over, since only 11-bit frames get
// this far, so a list of nothing but extended filters drops every frame.
bool ZcanAdapter::matches_filters(const CanFdFrame& frame) const {
    return filters_.empty() ||
           std::any_of(filters_.begin(), filters_.end(), [&](const CanFilter& filter) {
               return !filter.extended && filter.matches(frame.arbitration_id());
           });
}

std::string ZcanAdapter::channel_error_message() {
    if (dll_ == nullptr || channel_handle_ == nullptr ||
        dll_->fn.ZCAN_ReadChannelErrInfo == nullptr) {
        return {};
    }
    ZCAN_CHANNEL_ERR_INFO info{};
    // A failed read and an error code of zero both give empty text, and the refused transmit then
    // reports only its count.
    if (call(dll_->fn.ZCAN_ReadChannelErrInfo, channel_handle_, &info) != STATUS_OK ||
        info.error_code == 0) {
        return {};
    }
    return "通道错误码=0x" + hex_upper(info.error_code, 8);
}

}  // namespace talo::zcan
