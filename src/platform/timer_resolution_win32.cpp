#include "platform/timer_resolution.hpp"

#include <windows.h>

namespace talo::platform {

namespace {

// The values of PROCESS_INFORMATION_CLASS::ProcessPowerThrottling and of the
// PROCESS_POWER_THROTTLING_* constants, which older MinGW headers lack.
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kThrottlingStateVersion = 1;
constexpr ULONG kIgnoreTimerResolution = 0x4;

struct ThrottlingState {  // PROCESS_POWER_THROTTLING_STATE
    ULONG version;
    ULONG control_mask;  // the settings the process takes over from the system
    ULONG state_mask;    // of those, the ones that are on
};

bool apply_opt_out() {
    // Windows 8 and later have the call; only Windows 11 knows the timer setting.
    using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    const auto set_information = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
    if (set_information == nullptr) {
        return false;
    }
    ThrottlingState state{.version = kThrottlingStateVersion,
                          .control_mask = kIgnoreTimerResolution,
                          .state_mask = 0};
    return set_information(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) !=
           FALSE;
}

}  // namespace

bool opt_out_of_timer_throttling() {
    static const bool applied = apply_opt_out();
    return applied;
}

}  // namespace talo::platform
