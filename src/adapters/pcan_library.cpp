#include "adapters/pcan_library.hpp"

#include <bit>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/process_info.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo {

namespace pcan {

namespace {

constexpr std::uint16_t kLanguageEnglish = 0x09;
constexpr std::size_t kErrorTextSize = 256;

constexpr std::string_view kWindowsFile = "PCANBasic.dll";
constexpr std::string_view kPosixFile = "libpcanbasic.so";
constexpr const char* kLibraryVariable = "TALO_CANFD_PCAN_LIB";

std::string missing_library_message() {
    return "PCAN 适配器需要安装 " + std::string(kLibraryWord);
}

// The last component of a path or name, either separator.
std::string_view file_name(std::string_view file) {
    const auto slash = file.find_last_of("/\\");
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Whether the library at the variable's path is there; one searched for by name was not found
// when the search fails.
bool library_found(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(platform::path_from_utf8(path), error);
}

// Libraries by what named them (the variable's path, or "" for the system's), loaded once and
// kept until the process ends: the cache is never destroyed, not even at exit.
struct LibraryCache {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Library>> libraries;
};

LibraryCache& library_cache() {
    union Holder {
        LibraryCache cache;
        Holder() : cache() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.cache;
}

template <typename Function>
void bind(const Library& library, const char* name, Function& slot) {
    void* symbol = library.file->symbol(name);
    if (symbol == nullptr) {
        throw AdapterOpenError(missing_library_message());
    }
    slot = std::bit_cast<Function>(symbol);
}

}  // namespace

// PCAN-Basic, loaded and bound; AdapterOpenError when it cannot be loaded or lacks a function it
// needs (CAN_GetStatus may be missing).
const Library& require_library() {
    const auto variable = platform::environment_variable(kLibraryVariable);
    const std::string path = variable.value_or("");
    LibraryCache& cache = library_cache();
    const std::lock_guard lock(cache.mutex);
    if (const auto found = cache.libraries.find(path); found != cache.libraries.end()) {
        return *found->second;
    }
    auto library = std::make_unique<Library>();
    try {
        library->file = path.empty()
                            ? platform::DynamicLibrary::load_by_name(kWindowsFile, kPosixFile)
                            : platform::DynamicLibrary::load(platform::path_from_utf8(path));
    } catch (const std::system_error& error) {
        throw AdapterOpenError(load_failure_text(path.empty() ? kWindowsFile : path,
                                                 library_found(path), error.what(),
                                                 platform::load_failure_of(error.code())));
    } catch (const std::exception&) {
        throw AdapterOpenError(missing_library_message());
    }
    Functions& fn = library->fn;
    bind(*library, "CAN_InitializeFD", fn.CAN_InitializeFD);
    bind(*library, "CAN_Uninitialize", fn.CAN_Uninitialize);
    bind(*library, "CAN_ReadFD", fn.CAN_ReadFD);
    bind(*library, "CAN_WriteFD", fn.CAN_WriteFD);
    bind(*library, "CAN_FilterMessages", fn.CAN_FilterMessages);
    bind(*library, "CAN_GetValue", fn.CAN_GetValue);
    bind(*library, "CAN_SetValue", fn.CAN_SetValue);
    bind(*library, "CAN_GetErrorText", fn.CAN_GetErrorText);
    // Optional: stays null when missing.
    fn.CAN_GetStatus =
        std::bit_cast<decltype(fn.CAN_GetStatus)>(library->file->symbol("CAN_GetStatus"));
    return *cache.libraries.emplace(path, std::move(library)).first->second;
}

// The library's English text for a status, with the status; our own words when it has none.
std::string error_text(const Library& library, Status status) {
    std::array<char, kErrorTextSize + 1> buffer{};
    const std::string code = "0x" + hex_upper(status);
    if (library.fn.CAN_GetErrorText(status, kLanguageEnglish, buffer.data()) != PCAN_ERROR_OK ||
        buffer.front() == '\0') {
        return "PCAN-Basic 状态 " + code;
    }
    return std::string(buffer.data()) + " (" + code + ")";
}

std::string load_failure_text(std::string_view file, bool found, std::string_view cause,
                              platform::LoadFailure failure) {
    const std::string name(file_name(file));
    std::string text = "加载 " + std::string(kLibraryWord) + " 失败 " + std::string(file) + ": ";
    text += platform::with_file_name(cause, name);
    switch (failure) {
        case platform::LoadFailure::bad_image:
            return text + "\n" + name +
                   " 的位数与本程序不符：本程序是 64 位的，这里放的是 32 位的 " + name +
                   "（或文件已损坏）。请换用 64 位（x64）的 " + std::string(kWindowsFile) +
                   "，或安装 PEAK 的驱动（它把 64 位的 " + std::string(kWindowsFile) +
                   " 装到 System32）。";
        case platform::LoadFailure::module_not_found:
            if (found) {
                return text + "\n" + name + " 所依赖的库找不到：请安装 PEAK 的驱动。";
            }
            break;
        case platform::LoadFailure::other:
            break;
    }
    return missing_library_message();
}

void check(const Library& library, Status status) {
    if (status != PCAN_ERROR_OK) {
        throw PcanLibraryError(status, error_text(library, status));
    }
}

void set_u32(const Library& library, Handle handle, std::uint8_t parameter, std::uint32_t value) {
    check(library, library.fn.CAN_SetValue(handle, parameter, &value, sizeof value));
}

}  // namespace pcan

PcanLibraryError::~PcanLibraryError() = default;

}  // namespace talo
