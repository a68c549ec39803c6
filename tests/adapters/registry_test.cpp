// The registry: names to adapters, and the operations that make an adapter for one request.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "adapters/cx_adapter.hpp"
#include "adapters/pcan_adapter.hpp"
#include "adapters/pcan_sim.hpp"
#include "adapters/registry.hpp"
#include "adapters/zlg_adapter.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using testing::PcanSim;

// Gives the bare message, without the type prefix that testing::failure adds. Any other exception
// type escapes and fails the test.
std::string open_failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const AdapterOpenError& error) {
        return error.what();
    }
    return "no AdapterOpenError";
}

TEST(Registry, EveryNameInAnyLetterCaseMakesItsAdapter) {
    struct Case {
        const char* name;
        const std::type_info& type;
    };
    const Case cases[] = {
        {"pcan", typeid(PcanAdapter)},       {"PCAN", typeid(PcanAdapter)},
        {"Pcan", typeid(PcanAdapter)},       {"zlg", typeid(ZlgAdapter)},
        {"Zlg", typeid(ZlgAdapter)},         {"zlgcan", typeid(ZlgAdapter)},
        {"ZlgCan", typeid(ZlgAdapter)},      {"cx", typeid(CxAdapter)},
        {"CX", typeid(CxAdapter)},           {"chuangxin", typeid(CxAdapter)},
        {"Chuangxin", typeid(CxAdapter)},    {"controlcanfd", typeid(CxAdapter)},
        {"ControlCANFD", typeid(CxAdapter)},
    };
    for (const auto& c : cases) {
        const auto adapter = create_adapter(c.name);
        // Has to stop the test here: typeid on a dereferenced null pointer would throw. With an
        // object behind it, typeid gives the type really made, not the base type of the pointer.
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(typeid(*adapter), c.type) << c.name;
    }
    // Aliases such as "zlgcan" and "controlcanfd" are accepted above but not listed, and the order
    // of the list counts too.
    EXPECT_EQ(supported_adapters(), (std::vector<std::string>{"pcan", "zlg", "cx"}));
}

// Letter case is forgiven, but spaces and hyphens are not: "zlg " and "zlg-can" fail although
// "zlg" and "zlgcan" work. The message repeats the name unaltered, so "ZLG-CAN" stays in capitals,
// and the four entry points give the same text.
TEST(Registry, UnsupportedNamesAreRefusedAsGiven) {
    for (const std::string name : {" pcan", "zlg ", "zlg-can", "ZLG-CAN", "", "peak"}) {
        const std::string expected = "不支持的 CAN 盒类型: " + name;
        EXPECT_EQ(open_failure([&] { create_adapter(name); }), expected);
        EXPECT_EQ(open_failure([&] { enumerate_channels(name); }), expected);
        EXPECT_EQ(open_failure([&] { get_capabilities(name); }), expected);
        EXPECT_EQ(open_failure([&] { test_adapter_open(BusConfig{.adapter = name}); }), expected);
    }
}

TEST(Registry, EveryRequestMakesAFreshClosedAdapter) {
    const auto first = create_adapter("zlg");
    const auto second = create_adapter("zlg");
    // Both are still alive here, so different addresses do mean different objects.
    EXPECT_NE(first.get(), second.get());

    // Made before the two adapters so that they find the virtual library, and reset because an
    // earlier test in the same process may have left state in it.
    const PcanSim sim;
    sim.reset();
    const auto open = create_adapter("pcan");
    const auto other = create_adapter("pcan");
    open->open(PcanSim::config());
    // Both adapters use one library, yet the channel opened by the first must not make the second
    // count as open.
    EXPECT_THROW(other->recv(0), TransportError);
    open->close();
}

// No PcanSim is made here, so the answers must not depend on the virtual library. Driver version
// and channel serial stay absent for cx, which was not opened.
TEST(Registry, CapabilitiesComeWithoutOpening) {
    const auto cx = get_capabilities("cx");
    EXPECT_EQ(cx.driver_name, "CX ControlCANFD");
    EXPECT_EQ(cx.vendor, "Chuangxin");
    EXPECT_EQ(cx.driver_version, std::nullopt);
    EXPECT_EQ(cx.channel_serial, std::nullopt);

    const auto pcan = get_capabilities("Pcan");
    EXPECT_EQ(pcan.driver_name, "PCAN-Basic pcan");
    EXPECT_EQ(pcan.vendor, "PEAK-System");
}

TEST(Registry, TestOpenReadsCapabilitiesWhileOpenAndClosesAgain) {
    const PcanSim sim;
    sim.reset();
    EXPECT_EQ(test_adapter_open(PcanSim::config()), get_capabilities("pcan"));
    EXPECT_EQ(sim.open_channels(), 0U);
    // No open channels would also be true if nothing had ever been opened; the one shutdown call
    // shows that the channel was opened and then closed.
    EXPECT_EQ(sim.call_count("CAN_Uninitialize"), 1U);

    // An open failure comes through unchanged and nothing is shut down, since nothing opened.
    EXPECT_EQ(
        open_failure([] { test_adapter_open(PcanSim::config("PCAN_USBBUS0")); }),
        "打开 PCAN 通道失败 PCAN_USBBUS0: 未知的 PCAN 通道，可用 PCAN_USBBUS1 到 PCAN_USBBUS16");
    // Still 1, the call counted above: the refused name, one below the range that starts at
    // PCAN_USBBUS1, added none.
    EXPECT_EQ(sim.call_count("CAN_Uninitialize"), 1U);
}

TEST(Registry, ChannelListsComeFromTheAdapter) {
    const PcanSim sim;
    sim.reset();
    const auto channels = enumerate_channels("PCAN");
    // Stops the test before channels[0] is read from a list that might be empty. The two entries
    // are what the virtual library shows after a reset.
    ASSERT_EQ(channels.size(), 2U);
    EXPECT_EQ(channels[0].channel, "PCAN_USBBUS1");
    EXPECT_EQ(enumerate_channels("zlg").front().adapter, "zlg");
}

}  // namespace
}  // namespace talo
