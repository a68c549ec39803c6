// The crash test's program (crash_dump_wine.sh): with the programs' crash folder moved below
// LOCAL_APP_DATA (the variable the folder is found by; wine sets its own for every program it
// starts from outside), it installs the programs' crash handler and crashes on purpose, or runs
// one of the programs as its next start.
//   crash_dump_crasher LOCAL_APP_DATA null-write   a write through a null pointer
//   crash_dump_crasher LOCAL_APP_DATA escape       a C++ exception that escapes a thread
//   crash_dump_crasher LOCAL_APP_DATA run PROGRAM ARGUMENTS...
//                                                  runs PROGRAM and prints its standard output
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/crash_dump.hpp"
#include "platform/process_info.hpp"
#include "platform/wide_text.hpp"

namespace {

[[noreturn]] void throw_escaping() {
    throw std::runtime_error("nobody catches this");
}

}  // namespace

int main(int argc, char** argv) {
    talo::platform::Utf8Arguments arguments(argc, argv);
    const auto& texts = arguments.texts();
    if (texts.size() < 3) {
        std::fputs("usage: crash_dump_crasher LOCAL_APP_DATA null-write|escape|run ...\n", stderr);
        return 2;
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", talo::platform::detail::widen(texts[1]).c_str());
    const std::string_view how = texts[2];
    if (how == "run" && texts.size() > 3) {
        const std::vector<std::string> program_arguments(texts.begin() + 4, texts.end());
        const auto output = talo::platform::run_captured(talo::platform::path_from_utf8(texts[3]),
                                                         program_arguments,
                                                         std::chrono::seconds(60));
        if (!output) {
            std::fputs("the program failed\n", stderr);
            return 1;
        }
        std::fwrite(output->data(), 1, output->size(), stdout);
        return 0;
    }

    talo::platform::install_crash_handler();
    if (how == "null-write") {
        // volatile, so that the compiler makes the write rather than a trap of its own
        volatile int* volatile target = nullptr;
        *target = 1;
    } else if (how == "escape") {
        std::thread(throw_escaping).join();
    }
    return 2;
}
