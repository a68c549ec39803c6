#pragma once

namespace talo {

// Opens the main window and runs the event loop until the window is gone; returns 0 then. Where
// no window can be shown (no GUI toolkit in this build, no display, a platform plugin that does
// not load) it writes one line beginning "错误: " to standard error and returns 1.
int window_main();

}  // namespace talo
