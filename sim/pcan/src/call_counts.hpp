#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// How often the host called each CAN_* function since load or reset.
namespace talo::sim::pcan {

class CallCounts {
public:
    void add(std::string_view function);
    // Calls of `function`, of every function when it is empty.
    std::size_t count(std::string_view function) const;
    void clear() { counts_.clear(); }

private:
    std::map<std::string, std::size_t, std::less<>> counts_;
};

}  // namespace talo::sim::pcan
