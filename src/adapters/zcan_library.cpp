/*
 * Turns a vendor table into a loaded driver library with its function pointers filled in, and
 * builds the Chinese error texts for when that fails. A request resolves the directory, checks
 * that the file exists, then takes one mutex for the cache lookup, the registration of dependency
 * directories, the load and the binding. That order matters, because the system loader resolves a
 * library's dependencies while loading it. A library enters the cache only after binding has
 * succeeded, so a failed attempt is tried afresh on the next call.
 */
#include "adapters/zcan_library.hpp"

#include <algorithm>
#include <bit>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "adapters/dll_paths.hpp"
#include "platform/process_info.hpp"
#include "transport/errors.hpp"

namespace talo::zcan {

namespace fs = std::filesystem;

namespace {

// One vendor's process-wide tables.
struct VendorCache {
    // The unique_ptr keeps each ZcanLibrary at a fixed address, so references already handed out
    // stay valid as the map grows.
    std::map<std::string, std::unique_ptr<ZcanLibrary>> libraries;  // by path comparison key
    std::vector<std::string> library_paths;                         // in load order
    std::unordered_set<std::string> added_dir_keys;
    std::vector<std::string> added_dirs;  // in registration order
    std::vector<std::unique_ptr<platform::DllDirectoryRegistration>> registrations;
};

// The mutex guards everything reachable from `vendors`. The map's keys are views into the vendor
// tables' library_file text, so that text must outlive the process-long cache.
struct LibraryCaches {
    std::mutex mutex;
    std::map<std::string_view, VendorCache> vendors;  // by library file name
};

// Driver libraries and their directory registrations stay until the process ends: the caches
// are never destroyed, not even by static destruction at exit, so nothing unloads a library.
LibraryCaches& library_caches() {
    // A union does not destroy a member that has a non-trivial destructor, so the empty ~Holder
    // leaves `caches` intact when statics are torn down at exit.
    union Holder {
        LibraryCaches caches;
        Holder() : caches() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.caches;
}

// First line shared by both kinds of failure: a load that failed and a required function that is
// absent.
std::string load_failure(const ZcanVendor& vendor, std::string_view dll_path,
                         std::string_view cause) {
    return "加载" + std::string(vendor.word) + " DLL 失败 " + std::string(dll_path) + ": " +
           std::string(cause);
}

// The folders below the library's own that hold what it depends on ("kerneldlls" for ZLG).
std::vector<std::string_view> dependency_folders(const ZcanVendor& vendor) {
    std::vector<std::string_view> folders;
    for (const auto relative : vendor.dependency_dirs) {
        // Only the first path component counts: "a/b" and "a" both give "a", listed once. Without
        // a slash, find returns npos and substr keeps the whole text. The empty entry, which
        // stands for the library's own directory, is skipped.
        const auto top = relative.substr(0, relative.find('/'));
        if (!top.empty() && std::find(folders.begin(), folders.end(), top) == folders.end()) {
            folders.push_back(top);
        }
    }
    return folders;
}

std::string wrong_bitness_advice(const ZcanVendor& vendor) {
    const std::string file(vendor.library_file);
    const std::string x64_folder =
        std::string(vendor.relative_dir[0]) + "\\" + std::string(vendor.relative_dir[1]);
    return file + " 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 " + file +
           "（或文件已损坏）。请换用" + std::string(vendor.word) + "驱动包中 64 位的 " + file +
           "，即 " + x64_folder + " 文件夹里的那一个。";
}

std::string missing_dependency_advice(const ZcanVendor& vendor) {
    const std::string file(vendor.library_file);
    const std::string intro =
        file + " 所依赖的库找不到：请把" + std::string(vendor.word) + "驱动包中";
    const auto folders = dependency_folders(vendor);
    // With no subfolder in the table, the dependencies can only sit beside the library itself, so
    // the advice names the neighbouring DLLs instead of a folder.
    if (folders.empty()) {
        return intro + "与 " + file + " 放在一起的其它 DLL 一并复制到 " + file + " 旁边。";
    }
    std::string named;
    for (const auto folder : folders) {
        named += (named.empty() ? "" : " 和 ") + std::string(folder);
    }
    return intro + "的 " + named + " 文件夹整个复制到 " + file + " 旁边。";
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Binds a function the vendor uses; one it needs must be there, an optional one may be missing
// (the slot stays empty).
template <typename Function>
void bind(const ZcanVendor& vendor, const ZcanLibrary& dll, std::string_view name, Function& slot) {
    const bool required = listed(vendor.functions, name);
    // A name in neither list is not looked up at all, so its slot stays null even if the library
    // exports it. This lets configure_dll run the same sequence for both vendors.
    if (!required && !listed(vendor.optional_functions, name)) {
        return;
    }
    // The copy into std::string supplies the terminating NUL, which a string_view does not
    // guarantee.
    void* symbol = dll.library->symbol(std::string(name).c_str());
    if (symbol == nullptr) {
        if (required) {
            throw AdapterOpenError(load_failure(vendor, dll.path, "缺少函数 " + std::string(name)));
        }
        return;
    }
    slot = std::bit_cast<Function>(symbol);
}

// Looks up every function the vendor uses.
void configure_dll(const ZcanVendor& vendor, ZcanLibrary& dll) {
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
    bind(vendor, dll, "ZCAN_ReadChannelStatus", fn.ZCAN_ReadChannelStatus);
    bind(vendor, dll, "ZCAN_TransmitFD", fn.ZCAN_TransmitFD);
    bind(vendor, dll, "ZCAN_ReceiveFD", fn.ZCAN_ReceiveFD);
}

// Registers the directories the library's own dependencies are loaded from, each once per
// process; a directory that does not exist is skipped.
void register_dependency_dirs(const ZcanVendor& vendor, VendorCache& cache,
                              const fs::path& library_dir) {
    for (const auto relative : vendor.dependency_dirs) {
        fs::path directory = library_dir;
        // Appending an empty path would leave a trailing separator, so the library's own directory
        // is used as it is.
        if (!relative.empty()) {
            directory /= fs::path(relative);
        }
        // The table separates folders with '/'; on Windows this turns them into backslashes.
        directory.make_preferred();
        std::error_code error;
        // The error_code overload reports an unreadable path as false instead of throwing, so it
        // is skipped like a missing one.
        if (!fs::is_directory(directory, error)) {
            continue;
        }
        const std::string key = platform::path_compare_key(directory);
        // insert reports false for a key already present, for example when a second copy of the
        // library shares a directory that was registered earlier.
        if (!cache.added_dir_keys.insert(key).second) {
            continue;
        }
        // The registration object is moved into the cache, which is never destroyed, so it
        // outlives this call and is still held for any DLL the driver loads later.
        if (auto registration = platform::add_dll_directory(directory)) {
            cache.registrations.push_back(std::move(registration));
        }
        cache.added_dirs.push_back(platform::path_to_utf8(directory));
    }
}

}  // namespace

const ZcanLibrary& load_zcan_library(const ZcanVendor& vendor,
                                     const std::optional<fs::path>& lib_dir) {
    const auto location =
        resolve_runtime_dll_dir(lib_dir, vendor.relative_dir, vendor.library_file, vendor.env_var);
    const fs::path dll_path = location.directory / fs::path(vendor.library_file);
    std::error_code error;
    // Checked before the loader is involved, so an absent file gives a list of the places searched
    // rather than a loader error. This also runs before the cache lookup.
    if (!fs::exists(dll_path, error)) {
        std::string message = "未找到" + std::string(vendor.word) + " " +
                              std::string(vendor.library_file) + "，已检查:";
        for (const auto& searched : location.searched) {
            message += "\n  - " + platform::path_to_utf8(searched / fs::path(vendor.library_file));
        }
        throw AdapterOpenError(message);
    }

    LibraryCaches& caches = library_caches();
    // Held until return, so two threads asking for the same path cannot both load it: the second
    // waits and then finds the cached entry.
    const std::lock_guard lock(caches.mutex);
    VendorCache& cache = caches.vendors[vendor.library_file];
    const std::string key = platform::path_compare_key(dll_path);
    // A hit returns here, before the platform check, the directory registration and the load.
    if (const auto found = cache.libraries.find(key); found != cache.libraries.end()) {
        return *found->second;
    }
    if (!platform::has_dynamic_loader()) {
        throw AdapterOpenError(std::string(vendor.word) + "适配器需要 Windows 和 " +
                               platform::dynamic_loader_name());
    }
    register_dependency_dirs(vendor, cache, location.directory);

    auto dll = std::make_unique<ZcanLibrary>();
    dll->path = platform::path_to_utf8(dll_path);
    try {
        // The system_error handler has to come first: it derives from std::exception, and its code
        // selects the advice, whereas other exceptions carry no code and get the plain text.
        dll->library = platform::DynamicLibrary::load(dll_path);
    } catch (const std::system_error& load_error) {
        throw AdapterOpenError(load_failure_text(vendor, dll->path, load_error.what(),
                                                 platform::load_failure_of(load_error.code())));
    } catch (const std::exception& load_error) {
        throw AdapterOpenError(
            load_failure_text(vendor, dll->path, load_error.what(), platform::LoadFailure::other));
    }
    // Outside the try block, so the error naming a missing function reaches the caller unchanged.
    // If it throws, `dll` is released and nothing has been added to the library cache.
    configure_dll(vendor, *dll);

    // The reference and the path are taken before `dll` is moved from, since the pointer is null
    // afterwards. The object itself does not move, so `bound` stays valid.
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

std::string load_failure_text(const ZcanVendor& vendor, std::string_view dll_path,
                              std::string_view cause, platform::LoadFailure failure) {
    std::string text =
        load_failure(vendor, dll_path, platform::with_file_name(cause, vendor.library_file));
    // Only the two failures a user can fix by copying files gain a second line; `other` leaves the
    // text as it is.
    switch (failure) {
        case platform::LoadFailure::bad_image:
            return text + "\n" + wrong_bitness_advice(vendor);
        case platform::LoadFailure::module_not_found:
            return text + "\n" + missing_dependency_advice(vendor);
        case platform::LoadFailure::other:
            break;
    }
    return text;
}

// Returns copies made while the lock is still held, so the caller can read them freely while other
// threads load. Asking about a vendor not used yet creates an empty entry and gives two empty
// lists.
ZcanLibraryCacheState library_cache_state(const ZcanVendor& vendor) {
    LibraryCaches& caches = library_caches();
    const std::lock_guard lock(caches.mutex);
    const VendorCache& cache = caches.vendors[vendor.library_file];
    return {cache.library_paths, cache.added_dirs};
}

}  // namespace talo::zcan
