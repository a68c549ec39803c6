/*
 * Opens the bridge's window unless an argument asks for the version line or the self-check; either
 * ends the process before the crash handler is installed.
 */
#include <cstdio>
#include <exception>
#include <string_view>

#include "common/build_info.hpp"
#include "frontend/settings.hpp"
#include "gui/window_main.hpp"
#include "platform/console_output.hpp"
#include "platform/crash_dump.hpp"

int main(int argc, char** argv) {
    // The first known argument decides: `--self-check --version` never reaches the version.
    // Unknown ones are skipped.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            talo::platform::write_line(stdout, talo::version_line());
            return 0;
        }
        if (std::string_view(argv[i]) == "--self-check") {
            try {
                // Failure shows only as an exception; a plain return means exit code 0.
                talo::run_self_check();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                return 1;
            }
            return 0;
        }
    }
    // Windows: a crash leaves a minidump that the next start names in the window's log.
    talo::platform::install_crash_handler();
    return talo::window_main(talo::version_line());
}
