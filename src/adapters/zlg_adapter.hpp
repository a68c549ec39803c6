#pragma once

#include <string>
#include <vector>

#include "adapters/zcan_adapter.hpp"

namespace talo {

// One channel of a ZLG (周立功) USB CAN FD box, through zlgcan.dll. Bit rates and channel
// options reach the driver as text keys (ZCAN_SetValue); transmit echo is supported.
class ZlgAdapter final : public zcan::ZcanAdapter {
public:
    ZlgAdapter() : ZcanAdapter(zcan::kZlg) {}

    // The 26 channels of the common ZLG USB boxes; nothing is probed.
    std::vector<ChannelInfo> enumerate_channels() override;

private:
    void apply_channel_settings(const zcan::ZcanChannelSpec& spec,
                                const BusConfig& config) override;
    // Writes one configuration key; a refused required key fails the open.
    void set_text_value(const std::string& path, const std::string& value, bool required);
};

}  // namespace talo
