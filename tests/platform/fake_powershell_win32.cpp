// Stands in for powershell.exe in the Windows test build, run by its full path through the
// device query's test entry; the query proper runs the system's powershell.exe, never this one
// although it lies in the test program's folder. TALO_FAKE_POWERSHELL chooses what it does; the
// device query must arrive as the exact three arguments, or it fails.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const wchar_t* const kQuery =
    L"[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    L"Get-PnpDevice -PresentOnly | Where-Object { $_.FriendlyName -match "
    L"'CAN|USBCAN|ZLG|创|Chuang|CX' } | ForEach-Object { "
    L"\"$($_.Status)|$($_.Class)|$($_.FriendlyName)|$($_.InstanceId)\" }";

// Blank lines, surrounding blanks, CRLF, a Chinese friendly name as the UTF-8 that PowerShell
// writes once its output encoding is UTF-8, and a byte that is no UTF-8.
const char kListing[] =
    "OK|Ports|USB-CAN FD (COM3)|USB\\VID_04CC&PID_1240\\6&1\r\n"
    "\r\n"
    "   Unknown|CAN|ZLG USBCANFD-200U|USB\\VID_3068\\0  \r\n"
    "OK|CAN|\xE5\x88\x9B\xE8\x8A\xAF\xE7\xA7\x91\xE6\x8A\x80 USBCANFD \xE9\x80\x9A\xE9\x81\x93 0|"
    "USB\\VID_04D8&PID_0053\\CX01\r\n"
    "OK|USB|\xE5\x88\x9B\xFF|X\r\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || std::wstring(argv[1]) != L"-NoProfile" ||
        std::wstring(argv[2]) != L"-Command" || std::wstring(argv[3]) != kQuery) {
        return 4;
    }
    const char* mode = std::getenv("TALO_FAKE_POWERSHELL");
    const std::string chosen = mode == nullptr ? "list" : mode;
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(kListing, 1, sizeof kListing - 1, stdout);
    std::fflush(stdout);
    if (chosen == "fail") {
        return 3;
    }
    if (chosen == "hang") {
        Sleep(60'000);
    }
    return 0;
}
