#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rules that make calls of a vendor function return a given value instead of doing their
// work, set by the control functions.
namespace talo::sim {

class ResultRules {
public:
    // Calls of `function` whose key equals `key` (every call when `key` is empty) return `value`:
    // the next `times` such calls, or every one until cleared when `times` is absent.
    void add(std::string function, std::string key, std::uint32_t value,
             std::optional<std::uint32_t> times);
    // The value of the rule set last that matches the call, which it uses up; nothing when no
    // rule matches.
    std::optional<std::uint32_t> take(std::string_view function, std::string_view key);
    void clear() { rules_.clear(); }

private:
    struct Rule {
        std::string function;
        std::string key;
        std::uint32_t value = 0;
        std::optional<std::uint32_t> remaining;
    };

    std::vector<Rule> rules_;
};

}  // namespace talo::sim
