/*
 * Lists CAN-related Windows devices by running a PowerShell command and splitting what it prints
 * into lines. The public query finds the PowerShell path and hands it to the overload in detail,
 * which runs the command through run_captured, cleans up the text and drops blank lines. A failure
 * at either stage ends as an empty list, so callers cannot tell it from a machine with no matching
 * device.
 */
#include "platform/device_query.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/process_info.hpp"
#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

using detail::narrow;
using detail::widen;

// UTF-8 output first: Windows PowerShell 5.1 writes redirected output in the OEM code page
// (936 on Chinese Windows) otherwise. An encoding without a byte-order mark.
constexpr std::string_view kDeviceQuery =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Get-PnpDevice -PresentOnly | Where-Object { $_.FriendlyName -match "
    "'CAN|USBCAN|ZLG|创|Chuang|CX' } | ForEach-Object { "
    "\"$($_.Status)|$($_.Class)|$($_.FriendlyName)|$($_.InstanceId)\" }";
constexpr std::chrono::milliseconds kDeviceQueryLimit{8000};

// Also strips the carriage return that a Windows line ending leaves once the text is cut at the
// line feed: "  a b\r" has first = 2 and last = 4, which gives "a b".
std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::filesystem::path windows_powershell_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // On success the length leaves out the terminator, so it is below the buffer size: a
        // folder of 19 characters gives 19 < 260. A length at or above the size means that nothing
        // usable was written and the buffer has to grow.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer) / L"WindowsPowerShell" / L"v1.0" /
                   L"powershell.exe";
        }
        buffer.assign(length, L'\0');  // the size it needs, terminator included
    }
    return {};
}

std::vector<std::string> detect_windows_canfd_devices() {
    const auto powershell = windows_powershell_path();
    if (powershell.empty()) {
        return {};
    }
    return detail::detect_windows_canfd_devices(powershell);
}

std::vector<std::string> detail::detect_windows_canfd_devices(
    const std::filesystem::path& powershell) {
    const auto output = run_captured(
        powershell, {"-NoProfile", "-Command", std::string(kDeviceQuery)}, kDeviceQueryLimit);
    if (!output) {
        return {};
    }
    // Through UTF-16 and back: every byte that is no UTF-8 becomes U+FFFD.
    std::string text = narrow(widen(*output));
    // A mark left in place would become part of the first device's status field.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.erase(0, kByteOrderMark.size());
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With "a\r\nb" (size 4) the pieces are "a\r" and "b"; start then becomes 5 and the loop ends.
    // Start may equal the size, which yields one empty piece that is dropped, as for empty output.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (std::string line = trimmed(std::string_view(text).substr(start, end - start));
            !line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace talo::platform
