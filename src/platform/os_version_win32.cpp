#include "platform/os_version.hpp"

#include <windows.h>

#include <bit>

#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

std::string os_version_text() {
    // ntdll is in every process; RtlGetVersion is looked up there rather than linked, as it is
    // no documented import of any library the linker knows.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return "未知";
    }
    FARPROC symbol = GetProcAddress(ntdll, "RtlGetVersion");
    if (symbol == nullptr) {
        return "未知";
    }
    const auto rtl_get_version = std::bit_cast<RtlGetVersionFunction>(symbol);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version(&info) != 0) {
        return "未知";
    }
    std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." +
                       std::to_string(info.dwMinorVersion) + "." +
                       std::to_string(info.dwBuildNumber);
    if (info.szCSDVersion[0] != L'\0') {
        text += " " + detail::narrow(info.szCSDVersion);
    }
    return text;
}

}  // namespace talo::platform
