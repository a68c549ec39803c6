// The ZCAN channel text grammar: the auto-base integer reading, the channel index and the whole
// selection of an open, for both vendors. Input: a vendor byte, then the channel text.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "adapters/zcan_channel.hpp"
#include "common/integer_text.hpp"
#include "fuzz_check.hpp"
#include "transport/errors.hpp"

namespace {

using talo::fuzz::InputReader;
using talo::fuzz::require;

// The driver takes device type, device index and channel as unsigned 32-bit numbers.
constexpr std::int64_t kDriverMax = std::numeric_limits<std::uint32_t>::max();

// The value comes in as a signed 64-bit number, so -1 and 4294967296 are both seen as out of range
// instead of wrapping to a number that would pass.
bool in_driver_range(std::int64_t value) {
    return value >= 0 && value <= kDriverMax;
}

// Text that is refused ends the check. For accepted text the decimal form of its value has to
// parse to the same value; the comparison is against the optional itself, so a second reading that
// yields nothing counts as a mismatch too.
void check_integer(const std::string& text) {
    const auto value = talo::parse_auto_base_integer(text);
    if (!value) {
        return;
    }
    require(talo::parse_auto_base_integer(std::to_string(*value)) == value,
            "an accepted integer does not read back from its decimal text");
}

// The index itself is discarded, as only the way of failing matters: std::invalid_argument is the
// accepted refusal, and any other exception leaves the fuzz target and stops the run.
void check_channel_index(const std::string& text) {
    try {
        static_cast<void>(talo::zcan::parse_channel_index(text));
    } catch (const std::invalid_argument&) {
    }
}

// Either of the two caught exceptions is a proper refusal. A selection that is accepted must fit
// the driver's numbers, and its label must join name, device and channel with colons, as in
// "X:0:1".
void check_selection(const talo::zcan::ZcanVendor& vendor, const std::string& text) {
    talo::BusConfig config;
    config.channel = text;
    try {
        const auto spec = talo::zcan::parse_channel_spec(vendor, config);
        require(in_driver_range(spec.device_type), "accepted device type beyond 32 bits");
        require(in_driver_range(spec.device_index), "accepted device index beyond 32 bits");
        require(in_driver_range(spec.channel_index), "accepted channel index beyond 32 bits");
        require(!spec.device_type_name.empty(), "accepted selection without a device name");
        require(spec.label() == spec.device_type_name + ":" + std::to_string(spec.device_index) +
                                    ":" + std::to_string(spec.channel_index),
                "label does not name the selection");
    } catch (const talo::AdapterOpenError&) {
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

// An even first byte picks kZlg and an odd one kChuangxin; it is taken before rest(), so the text
// does not contain it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span(data, size));
    const bool zlg = (input.byte() & 1U) == 0;
    const auto rest = input.rest();
    const std::string text(rest.begin(), rest.end());
    check_integer(text);
    check_channel_index(text);
    check_selection(zlg ? talo::zcan::kZlg : talo::zcan::kChuangxin, text);
    return 0;
}
