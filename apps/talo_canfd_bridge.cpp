/*
 * Opens the bridge's window, unless --self-check stands anywhere among the arguments: then only
 * the self-check runs, and an exception from it becomes a line on standard error and exit code 1.
 */
#include <cstdio>
#include <exception>
#include <string_view>

#include "frontend/settings.hpp"
#include "gui/window_main.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--self-check") {
            try {
                talo::run_self_check();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                return 1;
            }
            return 0;
        }
    }
    return talo::window_main();
}
