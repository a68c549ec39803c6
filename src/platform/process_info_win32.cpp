/*
 * Wraps the Windows calls for environment variables, paths and child processes, with UTF-8 on the
 * outside and UTF-16 towards the system. Lookups whose result has no known size call the system
 * again with a larger buffer until the text fits. run_captured ties the local helpers together: it
 * quotes the arguments, restricts which handles the child inherits, and then alternates between
 * emptying the output pipe and waiting briefly for the child to end. UniqueHandle closes the
 * handles on each way out.
 */
#include "platform/process_info.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

using detail::narrow;
using detail::widen;

// How long run_captured waits for the child between two readings of the pipe; a larger value
// leaves a child with a full pipe blocked for longer.
constexpr DWORD kPollMilliseconds = 10;

// Owns one kernel handle and closes it once. Copying is disabled because two owners would close
// the same handle twice.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    // For calls that write a handle through a pointer. Use it on an empty object: a handle already
    // held would be overwritten without being closed.
    HANDLE* out() { return &handle_; }
    // Both values mean "no handle", as CreateFileW reports failure with INVALID_HANDLE_VALUE while
    // other calls leave null.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) {
            // Clearing the member keeps the destructor from closing the handle again after an
            // explicit reset.
            CloseHandle(std::exchange(handle_, nullptr));
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// Limits what a child inherits to the handles named here.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes a list with one
        // attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = attributes();
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) {
            return;
        }
        // Kept apart from ready_: a list that was initialized must be deleted even when setting
        // its attribute fails.
        initialized_ = true;
        ready_ =
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~InheritedHandles() {
        if (initialized_) {
            DeleteProcThreadAttributeList(attributes());
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    // The attribute list refers to this array instead of copying it, so the array must stay alive
    // and unchanged until the list is deleted.
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
    bool ready_ = false;
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted_argument(std::wstring_view argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only in front of a quote. There each one is
        // doubled and one more escapes the quote, so a"b becomes "a\"b" and a\"b becomes "a\\\"b";
        // before other characters they are copied as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// Moves whatever the pipe holds now into `output`, without waiting for more.
void drain(HANDLE pipe, std::string& output) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking on an empty pipe. The peek also fails once
        // the writing end is closed and the data is used up, which ends the loop in the same way.
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == FALSE ||
            available == 0) {
            return;
        }
        DWORD received = 0;
        const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (ReadFile(pipe, buffer, wanted, &received, nullptr) == FALSE || received == 0) {
            return;
        }
        output.append(buffer, received);
    }
}

// The path with every link and junction followed; "\\?\" forms turned back into plain ones.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    // Access 0 is enough to ask for the name, and sharing everything avoids conflicts with other
    // users of the file. FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well.
    const UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(
            file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
            constexpr std::wstring_view kLocal = L"\\\\?\\";
            // The UNC form is tested first because it also starts with the shorter prefix.
            // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\a" becomes "C:\a".
            if (buffer.starts_with(kUnc)) {
                buffer.replace(0, kUnc.size(), L"\\\\");
            } else if (buffer.starts_with(kLocal)) {
                buffer.erase(0, kLocal.size());
            }
            return std::filesystem::path(buffer);
        }
        // Here length is the size needed, terminator included, so the next attempt fits unless the
        // name has changed.
        buffer.resize(length);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A variable with an empty value also gives length 0. Clearing the last error first makes
        // sure that an old "not found" code isn't mistaken for this call's result.
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : value.data(),
                                    static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // For the value "abc" the first call returns 4, the buffer gets 4 characters, and the
        // second call returns 3, which is below 4 and becomes the final size.
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        // Too small: the length is the size the value needs, terminator included. The
        // variable may change between two calls, hence the loop.
        value.assign(length, L'\0');
    }
    return std::nullopt;
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::system_error(system_error_code(static_cast<int>(GetLastError())),
                                    "GetModuleFileNameW");
        }
        // A path that doesn't fit is cut off and the returned length equals the buffer size. The
        // call doesn't say how much it needs, so the buffer is doubled.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::filesystem::path path(buffer);
    // If the links cannot be resolved, the path as the system reported it is still returned.
    return final_path(path).value_or(path);
}

std::optional<std::filesystem::path> home_directory() {
    if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) {
        return path_from_utf8(*profile);
    }
    const auto drive = environment_variable("HOMEDRIVE");
    const auto home = environment_variable("HOMEPATH");
    // Joins the two parts as text, such as "C:" and "\Users\me". The drive may be empty, but the
    // path may not.
    if (drive && home && !home->empty()) {
        return path_from_utf8(*drive + *home);
    }
    return std::nullopt;
}

std::string path_compare_key(const std::filesystem::path& path) {
    std::wstring key = path.native();
    // LCMapStringEx rejects a length of 0, so an empty path skips the mapping.
    if (!key.empty()) {
        const int length = static_cast<int>(key.size());
        std::wstring lower(key.size(), L'\0');
        // The invariant locale makes the key independent of the user's language settings. If the
        // mapping fails, the key keeps its original case and only the separators are unified.
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, key.data(), length, lower.data(),
                          length, nullptr, nullptr, 0) == length) {
            key = std::move(lower);
        }
    }
    std::replace(key.begin(), key.end(), L'/', L'\\');
    return narrow(key);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(widen(text));
}

std::optional<std::string> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
    // The full path as the program to start: CreateProcessW then searches nothing.
    std::wstring application = program.native();
    std::replace(application.begin(), application.end(), L'/', L'\\');
    // By convention the command line begins with the program itself, which the child sees as its
    // argument 0.
    std::wstring command_line = quoted_argument(application);
    for (const auto& argument : arguments) {
        command_line.push_back(L' ');
        command_line += quoted_argument(widen(argument));
    }

    SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                    .lpSecurityDescriptor = nullptr,
                                    .bInheritHandle = TRUE};
    UniqueHandle output_read;
    UniqueHandle output_write;
    if (CreatePipe(output_read.out(), output_write.out(), &inheritable, 0) == FALSE) {
        return std::nullopt;
    }
    // CreatePipe made both ends inheritable; the reading end belongs to this process alone.
    SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, 0, nullptr));
    if (!null_device.valid()) {
        return std::nullopt;
    }

    // The handles listed must be inheritable themselves, which is why both were created with the
    // attributes above. Other inheritable handles of this process stay out of the child.
    InheritedHandles inherited({output_write.get(), null_device.get()});
    if (!inherited.ready()) {
        return std::nullopt;
    }
    STARTUPINFOEXW startup{};
    // The size must be that of the extended structure, to match EXTENDED_STARTUPINFO_PRESENT
    // below.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = inherited.attributes();
    PROCESS_INFORMATION started{};
    // CreateProcessW may modify the command line in place, so it gets a writable buffer. Handle
    // inheritance has to be TRUE for the handle list to take effect.
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &startup.StartupInfo, &started) == FALSE) {
        return std::nullopt;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    // Only the child holds the writing end now, so the pipe breaks when it ends.
    output_write.reset();
    null_device.reset();

    std::string output;
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The pipe is emptied while the child runs, because a child that fills it would block in
        // its write and never exit.
        drain(output_read.get(), output);
        const DWORD waited = WaitForSingleObject(process.get(), kPollMilliseconds);
        if (waited == WAIT_OBJECT_0) {
            // Collects what the child wrote between the last reading and its end.
            drain(output_read.get(), output);
            break;
        }
        if (waited != WAIT_TIMEOUT || std::chrono::steady_clock::now() >= deadline) {
            // A failed wait is treated like an expired limit: the child is ended, given up to a
            // second to disappear, and its partial output is discarded.
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 1000);
            return std::nullopt;
        }
    }
    DWORD exit_code = 1;
    if (GetExitCodeProcess(process.get(), &exit_code) == FALSE || exit_code != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace talo::platform
