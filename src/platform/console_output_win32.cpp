#include "platform/console_output.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

HANDLE handle_of(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    return descriptor < 0 ? INVALID_HANDLE_VALUE
                          : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

void write_console(HANDLE console, std::string_view utf8) {
    std::wstring text = detail::widen(utf8);
    text += L"\r\n";
    const wchar_t* rest = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (WriteConsoleW(console, rest, left, &written, nullptr) == FALSE || written == 0) {
            return;
        }
        rest += written;
        left -= written;
    }
}

// The bytes as they are: a stream in text mode would turn "\n" into "\r\n".
void write_bytes(std::FILE* stream, std::string_view utf8) {
    const int descriptor = _fileno(stream);
    const int previous_mode = descriptor < 0 ? -1 : _setmode(descriptor, _O_BINARY);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (previous_mode != -1) {
        _setmode(descriptor, previous_mode);
    }
}

}  // namespace

// Output is best effort: a closed or full stream must not end the caller's work.
void write_line(std::FILE* stream, std::string_view utf8) {
    // Whatever the stream still buffers goes first, in its own mode.
    std::fflush(stream);
    const HANDLE handle = handle_of(stream);
    if (is_console(handle)) {
        write_console(handle, utf8);
    } else {
        write_bytes(stream, utf8);
    }
}

}  // namespace talo::platform
