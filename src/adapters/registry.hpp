#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/bus_config.hpp"
#include "transport/adapter.hpp"

namespace talo {

// A new, closed adapter for `name` (letter case free). Opens nothing, loads no driver.
// Throws AdapterOpenError "不支持的 CAN 盒类型: {name}" for a name it does not know.
std::unique_ptr<CanFdAdapter> create_adapter(const std::string& name);

// The canonical names, in order.
std::vector<std::string> supported_adapters();

// The channels an adapter for `name` offers, without opening it.
std::vector<ChannelInfo> enumerate_channels(const std::string& name);

// The capabilities of an adapter for `name`, without opening it.
AdapterCapabilities get_capabilities(const std::string& name);

// Opens the configured channel, reads the capabilities while open, closes it again.
AdapterCapabilities test_adapter_open(const BusConfig& config);

}  // namespace talo
