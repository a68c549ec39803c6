#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talo {

// One section of a diagnostic report: a title and its "key: value" lines, in order.
struct ReportSection {
    std::string title;
    std::vector<std::pair<std::string, std::string>> lines{};

    void add(std::string key, std::string value) {
        lines.emplace_back(std::move(key), std::move(value));
    }
};

}  // namespace talo
