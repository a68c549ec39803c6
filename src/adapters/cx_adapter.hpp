#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/zcan_adapter.hpp"

namespace talo {

// One channel of a Chuangxin (创芯) USB CAN FD box, through ControlCANFD.dll. Bit rates and
// channel options reach the driver through dedicated set functions; there is no transmit echo.
class CxAdapter final : public zcan::ZcanAdapter {
public:
    CxAdapter() : ZcanAdapter(zcan::kChuangxin) {}

    // The four channels of the Chuangxin boxes; nothing is probed.
    std::vector<ChannelInfo> enumerate_channels() override;

private:
    void apply_channel_settings(const zcan::ZcanChannelSpec& spec,
                                const BusConfig& config) override;
    // Judges the result of one set function; a refused required call fails the open.
    void set_uint_value(std::string_view name, std::uint32_t ret, bool required) const;
};

}  // namespace talo
