/*
 * Pins the default values of BusConfig, its behaviour as a plain value that can be copied and
 * compared, and the rule for when a device type counts as not given.
 */
#include <gtest/gtest.h>

#include "models/bus_config.hpp"

namespace talo {
namespace {

TEST(BusConfig, DefaultsDescribeFirstPcanChannel) {
    const BusConfig bus;
    EXPECT_EQ(bus.adapter, "pcan");
    EXPECT_EQ(bus.channel, "PCAN_USBBUS1");
    EXPECT_EQ(bus.nominal_bitrate, 1'000'000);
    EXPECT_EQ(bus.data_bitrate, 5'000'000);
    EXPECT_TRUE(bus.fd_enabled);
    EXPECT_FALSE(bus.receive_own_messages);
    EXPECT_EQ(bus.tx_timeout_ms, 100);
    EXPECT_EQ(bus.rx_timeout_ms, 50);
    EXPECT_EQ(bus.f_clock, 80'000'000);
    EXPECT_DOUBLE_EQ(bus.nom_sample_point, 75.0);
    EXPECT_DOUBLE_EQ(bus.data_sample_point, 70.0);
    EXPECT_TRUE(bus.bitrate_switch);
    // Fields that may be left out must start absent, so that a default configuration can be told
    // from one where a device type, channel index or library directory was chosen.
    EXPECT_TRUE(is_absent(bus.zlg_device_type));
    EXPECT_EQ(bus.zlg_device_index, 0);
    EXPECT_FALSE(bus.zlg_channel_index.has_value());
    EXPECT_TRUE(bus.zlg_terminating_resistance);
    EXPECT_FALSE(bus.zlg_lib_dir.has_value());
    EXPECT_TRUE(is_absent(bus.cx_device_type));
    EXPECT_EQ(bus.cx_device_index, 0);
    EXPECT_FALSE(bus.cx_channel_index.has_value());
    EXPECT_TRUE(bus.cx_terminating_resistance);
    EXPECT_EQ(bus.cx_canfd_standard, 0);
    EXPECT_FALSE(bus.cx_lib_dir.has_value());
}

TEST(BusConfig, CopyWithChangeLeavesSourceAlone) {
    const BusConfig source{.adapter = "zlg", .zlg_device_index = -3};
    auto changed = source;
    changed.zlg_channel_index = 1;
    EXPECT_FALSE(source.zlg_channel_index.has_value());
    EXPECT_EQ(source.zlg_device_index, -3);  // not validated here
    // Setting the optional and then resetting it must restore equality with the source, so no
    // trace of the earlier value may count in the comparison.
    auto back = changed;
    back.zlg_channel_index.reset();
    EXPECT_EQ(back, source);
    EXPECT_NE(changed, source);
}

TEST(BusConfig, DeviceTypeIsNameNumberOrAbsent) {
    // A default-built value and a default-built string both count as absent, while a name or a
    // number counts as given.
    EXPECT_TRUE(is_absent(DeviceTypeValue{}));
    EXPECT_TRUE(is_absent(DeviceTypeValue{std::string()}));
    EXPECT_FALSE(is_absent(DeviceTypeValue{"USBCANFD_200U"}));
    EXPECT_FALSE(is_absent(DeviceTypeValue{std::int64_t{41}}));
}

}  // namespace
}  // namespace talo
