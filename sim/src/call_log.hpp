#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "call_log_file.hpp"

// The box's log of driver calls, one line each ("NAME(arguments) = result"): the first
// kLogLimit kept for the control functions, and every one copied into the file of
// TALO_SIM_CALL_LOG_FILE when one is named.
namespace talo::sim {

inline constexpr std::size_t kLogLimit = 100'000;

class CallLog {
public:
    void add(std::string_view function, std::string_view arguments, std::string_view result);
    // Calls of `function`, all calls when it is empty.
    std::size_t count(std::string_view function) const;
    // Their lines, each ending in '\n'.
    std::string text(std::string_view function) const;
    // Forgets the kept lines; the file keeps its own.
    void clear() { calls_.clear(); }
    CallLogFile& file() { return file_; }

private:
    struct Call {
        std::string function;
        std::string line;
    };

    std::vector<Call> calls_;
    CallLogFile file_;
};

}  // namespace talo::sim
