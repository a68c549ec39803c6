#pragma once

// What the fuzz targets share: a property check that stops the fuzzer with a message, and a
// reader that takes numbers and bytes from the front of a fuzz input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace talo::fuzz {

// Ends the run with `what` on standard error when `holds` is false; libFuzzer keeps the input.
inline void require(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        std::abort();
    }
}

// Takes values from the front of the input; an exhausted input gives zeros.
class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool empty() const { return data_.empty(); }
    std::size_t left() const { return data_.size(); }

    std::uint8_t byte() {
        if (data_.empty()) {
            return 0;
        }
        const std::uint8_t value = data_.front();
        data_ = data_.subspan(1);
        return value;
    }

    // Little-endian, `count` bytes (at most 8).
    std::uint64_t number(std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        return value;
    }

    // At most `count` bytes, fewer when the input ends.
    std::span<const std::uint8_t> bytes(std::size_t count) {
        const auto taken = data_.first(count < data_.size() ? count : data_.size());
        data_ = data_.subspan(taken.size());
        return taken;
    }

    std::span<const std::uint8_t> rest() {
        const auto taken = data_;
        data_ = {};
        return taken;
    }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace talo::fuzz
