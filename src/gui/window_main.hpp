#pragma once

#include <string>

namespace talo {

// Opens the main window and runs the event loop until the window is gone; returns 0 then. Where
// no window can be shown (no GUI toolkit in this build, no display, a platform plugin that does
// not load) it writes one line beginning "错误: " to standard error and returns 1.
// `version_line` is the version and build the window's diagnostic report names.
int window_main(const std::string& version_line);

}  // namespace talo
