#include "call_log.hpp"

#include <algorithm>
#include <utility>

namespace talo::sim {

void CallLog::add(std::string_view function, std::string_view arguments, std::string_view result) {
    if (calls_.size() >= kLogLimit && !file_.is_open()) {
        return;
    }
    std::string line(function);
    line += '(';
    line += arguments;
    line += ") = ";
    line += result;
    file_.write(line);
    if (calls_.size() < kLogLimit) {
        calls_.push_back(Call{std::string(function), std::move(line)});
    }
}

std::size_t CallLog::count(std::string_view function) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(),
        [&](const auto& call) { return function.empty() || call.function == function; }));
}

std::string CallLog::text(std::string_view function) const {
    std::string log;
    for (const auto& call : calls_) {
        if (function.empty() || call.function == function) {
            log += call.line;
            log += '\n';
        }
    }
    return log;
}

}  // namespace talo::sim
