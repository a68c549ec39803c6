/*
 * Builds the dump folder's path without creating it, and installs no handler.
 */
#include "platform/crash_dump.hpp"

#include "platform/process_info.hpp"

namespace talo::platform {

std::filesystem::path crash_dump_folder() {
    std::filesystem::path state;
    // An empty XDG_STATE_HOME counts as unset; the empty path returned without a home makes
    // crash_dumps list nothing.
    if (const auto xdg = environment_variable("XDG_STATE_HOME"); xdg && !xdg->empty()) {
        state = path_from_utf8(*xdg);
    } else if (const auto home = home_directory()) {
        state = *home / ".local" / "state";
    } else {
        return {};
    }
    return state / "TALO" / "talo-canfd-bridge" / "crashes";
}

void install_crash_handler() {}

}  // namespace talo::platform
