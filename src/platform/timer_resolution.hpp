#pragma once

namespace talo::platform {

// Short sleeps on Windows. A process asks for a 1 ms system tick with timeBeginPeriod(1), but
// Windows 11 no longer grants it to a process whose windows are all minimized, hidden or covered
// (the console program's only window is hidden; the window program sits behind the host
// application): its 1 ms waits then last a whole default tick, about 15.6 ms.
//
// Opts the process out of that throttling (SetProcessInformation, ProcessPowerThrottling: the
// timer-resolution control taken over and left off), so that its tick requests are honoured
// however its windows are shown. Done by the first call only; later calls return its answer.
// True when the system took the setting; false where there is nothing to opt out of (POSIX, whose
// timeouts do not follow a tick) or the system does not know the setting (Windows before 11,
// wine), which the caller leaves at that.
bool opt_out_of_timer_throttling();

}  // namespace talo::platform
