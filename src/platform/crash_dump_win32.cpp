#include "platform/crash_dump.hpp"

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <bit>
#include <cwchar>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>

#include "platform/dynamic_library.hpp"
#include "platform/process_info.hpp"

namespace talo::platform {

namespace {

namespace fs = std::filesystem;

// The code an escaped C++ exception ends the program with: the one Windows gives a C++
// exception, as a program built with MSVC reports it.
constexpr DWORD kEscapedExceptionCode = 0xE06D7363;
// The dump thread's stack: MiniDumpWriteDump needs far more than an overflowed stack has left.
constexpr SIZE_T kDumpThreadStack = 256 * 1024;
// A dump that takes longer (a lock held by the crashed thread) is given up.
constexpr DWORD kDumpWaitMs = 60'000;
constexpr auto kDumpType = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo);

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Everything the handler needs, set up by install_crash_handler so that a crash has nothing left
// to load or find. Kept for the life of the process.
struct CrashHandler {
    std::unique_ptr<DynamicLibrary> dbghelp;
    MiniDumpWriteDumpFunction write_dump = nullptr;
    fs::path folder;
    // Set by the crashing thread; by the dump thread once the dump is on disk.
    UniqueHandle crashed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle written{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD dump_thread_id = 0;
    // The crash being dumped: the first thread to crash sets these before `crashed`.
    std::atomic<bool> taken{false};
    EXCEPTION_POINTERS* exception = nullptr;
    DWORD crashed_thread_id = 0;
};

// The installed handler; set before the filter is, never freed.
CrashHandler* handler = nullptr;

fs::path dump_path(const fs::path& folder) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"talo-canfd-bridge-%04u%02u%02u-%02u%02u%02u-%lu.dmp",
                  unsigned{now.wYear}, unsigned{now.wMonth}, unsigned{now.wDay},
                  unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                  static_cast<unsigned long>(GetCurrentProcessId()));
    return folder / name;
}

void write_dump(const CrashHandler& crash) {
    std::error_code error;
    fs::create_directories(crash.folder, error);
    const fs::path path = dump_path(crash.folder);
    bool written = false;
    {
        const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return;
        }
        MINIDUMP_EXCEPTION_INFORMATION exception{crash.crashed_thread_id, crash.exception, FALSE};
        written = crash.write_dump(GetCurrentProcess(), GetCurrentProcessId(), file.get(),
                                   kDumpType, &exception, nullptr, nullptr) != FALSE;
    }
    if (!written) {
        DeleteFileW(path.c_str());
    }
    remove_old_crash_dumps(crash.folder);
}

DWORD WINAPI dump_thread(void* parameter) {
    const CrashHandler& crash = *static_cast<const CrashHandler*>(parameter);
    WaitForSingleObject(crash.crashed.get(), INFINITE);
    try {
        write_dump(crash);
    } catch (...) {
        // The program ends all the same.
    }
    SetEvent(crash.written.get());
    return 0;
}

// Has the dump thread write the dump of `exception` on the calling thread, then ends the
// program with `code`. A second thread that crashes meanwhile waits for the first one's end; the
// dump thread's own crash ends the program at once.
[[noreturn]] void dump_and_end(EXCEPTION_POINTERS* exception, DWORD code) {
    const DWORD thread = GetCurrentThreadId();
    if (thread != handler->dump_thread_id) {
        if (handler->taken.exchange(true)) {
            for (;;) {
                Sleep(INFINITE);
            }
        }
        handler->exception = exception;
        handler->crashed_thread_id = thread;
        SetEvent(handler->crashed.get());
        WaitForSingleObject(handler->written.get(), kDumpWaitMs);
    }
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) {
        Sleep(INFINITE);  // the process is ending
    }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    dump_and_end(exception, exception->ExceptionRecord->ExceptionCode);
}

// std::terminate has no exception record: the dump gets one made here, with this thread's
// registers, so that its stack shows where the exception escaped.
[[noreturn]] void on_terminate() {
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kEscapedExceptionCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    EXCEPTION_POINTERS pointers{&record, &context};
    dump_and_end(&pointers, kEscapedExceptionCode);
}

}  // namespace

fs::path crash_dump_folder() {
    fs::path local;
    if (const auto value = environment_variable("LOCALAPPDATA"); value && !value->empty()) {
        local = path_from_utf8(*value);
    } else if (const auto home = home_directory()) {
        local = *home / L"AppData" / L"Local";
    } else {
        return {};
    }
    return local / L"TALO" / L"talo-canfd-bridge" / L"crashes";
}

void install_crash_handler() {
    if (handler != nullptr) {
        return;
    }
    try {
        auto crash = std::make_unique<CrashHandler>();
        crash->folder = crash_dump_folder();
        crash->dbghelp = DynamicLibrary::load_by_name("dbghelp.dll", "dbghelp");
        crash->write_dump =
            std::bit_cast<MiniDumpWriteDumpFunction>(crash->dbghelp->symbol("MiniDumpWriteDump"));
        if (crash->folder.empty() || crash->write_dump == nullptr || !crash->crashed.valid() ||
            !crash->written.valid()) {
            return;
        }
        const UniqueHandle thread(CreateThread(nullptr, kDumpThreadStack, dump_thread, crash.get(),
                                               STACK_SIZE_PARAM_IS_A_RESERVATION,
                                               &crash->dump_thread_id));
        if (!thread.valid()) {
            return;
        }
        // From here on the handler lives as long as the process (its thread waits on it).
        handler = crash.release();
        SetUnhandledExceptionFilter(on_unhandled_exception);
        std::set_terminate(on_terminate);
    } catch (...) {
        // No dumps then; the program runs as before.
    }
}

}  // namespace talo::platform
