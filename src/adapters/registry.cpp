#include "adapters/registry.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "adapters/cx_adapter.hpp"
#include "adapters/pcan_adapter.hpp"
#include "adapters/zlg_adapter.hpp"
#include "common/ascii_text.hpp"
#include "transport/errors.hpp"

namespace talo {

namespace {

using Factory = std::unique_ptr<CanFdAdapter> (*)();

struct RegistryEntry {
    std::string_view name;
    Factory create;
    // False marks an alias: "zlgcan" creates the same adapter as "zlg" but is left out of
    // supported_adapters().
    bool canonical;
};

template <typename Adapter>
std::unique_ptr<CanFdAdapter> make() {
    return std::make_unique<Adapter>();
}

// Name (lower case) to adapter, looked up in this order.
constexpr std::array kAdapters{
    RegistryEntry{"pcan", &make<PcanAdapter>, true},
    RegistryEntry{"zlg", &make<ZlgAdapter>, true},
    RegistryEntry{"zlgcan", &make<ZlgAdapter>, false},
    RegistryEntry{"cx", &make<CxAdapter>, true},
    RegistryEntry{"chuangxin", &make<CxAdapter>, false},
    RegistryEntry{"controlcanfd", &make<CxAdapter>, false},
};

}  // namespace

std::unique_ptr<CanFdAdapter> create_adapter(const std::string& name) {
    // The table compares exactly, so "PCAN" must become "pcan" first; the error below keeps the
    // caller's spelling.
    const std::string key = ascii_lower(name);
    for (const auto& entry : kAdapters) {
        if (entry.name == key) {
            return entry.create();
        }
    }
    throw AdapterOpenError("不支持的 CAN 盒类型: " + name);
}

std::vector<std::string> supported_adapters() {
    std::vector<std::string> names;
    for (const auto& entry : kAdapters) {
        if (entry.canonical) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

std::vector<ChannelInfo> enumerate_channels(const std::string& name) {
    return create_adapter(name)->enumerate_channels();
}

AdapterCapabilities get_capabilities(const std::string& name) {
    return create_adapter(name)->get_capabilities();
}

AdapterCapabilities test_adapter_open(const BusConfig& config) {
    auto adapter = create_adapter(config.adapter);
    adapter->open(config);
    AdapterCapabilities capabilities;
    // If the read throws, the channel is closed before the same exception travels on; a throw from
    // open() passes straight out.
    try {
        capabilities = adapter->get_capabilities();
    } catch (...) {
        adapter->close();
        throw;
    }
    adapter->close();
    return capabilities;
}

}  // namespace talo
