/*
 * Keeps a count for each function name, adding the name at its first call; asking for an uncounted
 * name gives 0 and adds nothing, and an empty name gives the sum.
 */
#include "call_counts.hpp"

namespace talo::sim::pcan {

void CallCounts::add(std::string_view function) {
    auto count = counts_.find(function);
    if (count == counts_.end()) {
        count = counts_.emplace(std::string(function), 0).first;
    }
    ++count->second;
}

std::size_t CallCounts::count(std::string_view function) const {
    if (!function.empty()) {
        const auto found = counts_.find(function);
        return found == counts_.end() ? 0 : found->second;
    }
    std::size_t total = 0;
    for (const auto& [name, count] : counts_) {
        total += count;
    }
    return total;
}

}  // namespace talo::sim::pcan
