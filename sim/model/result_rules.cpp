/*
 * Keeps the rules in the order they were added and searches from the newest back, so a later rule
 * hides an older matching one until its count is used up.
 */
#include "result_rules.hpp"

#include <iterator>
#include <utility>

namespace talo::sim {

void ResultRules::add(std::string function, std::string key, std::uint32_t value,
                      std::optional<std::uint32_t> times) {
    // A stored count of 0 would wrap round at the first decrement in take() and keep matching.
    if (times == 0U) {
        return;
    }
    rules_.push_back(Rule{.function = std::move(function),
                          .key = std::move(key),
                          .value = value,
                          .remaining = times});
}

std::optional<std::uint32_t> ResultRules::take(std::string_view function, std::string_view key) {
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->function != function || !(rule->key.empty() || rule->key == key)) {
            continue;
        }
        // Copied first, because the erase below destroys the rule.
        const auto value = rule->value;
        if (rule->remaining && --*rule->remaining == 0) {
            // base() of a reverse iterator points one past its element, hence the step with
            // next().
            rules_.erase(std::next(rule).base());
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace talo::sim
