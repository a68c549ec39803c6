#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/bridge_run.hpp"
#include "bridge/shutdown_monitor.hpp"
#include "support/memory_module.hpp"

namespace talo {
namespace {

using detail::SessionEndStop;
using detail::ShutdownMonitor;

// WM_CLOSE to the console program's hidden window ("taskkill" without /F) stops the run as a
// console close does: requested, not interrupted. It also stops a run entered after it (a close
// that came while the program was still starting) and goes with the window.
TEST(SessionEndStop, CloseStopsTheActiveRunAndEveryRunEnteredLater) {
    {
        const SessionEndStop session_end;
        {
            const ShutdownMonitor active;
            EXPECT_FALSE(active.requested());
            session_end.handle_close();
            EXPECT_TRUE(active.requested());
            EXPECT_FALSE(active.interrupted());
        }
        const ShutdownMonitor later;
        EXPECT_TRUE(later.requested());
        EXPECT_FALSE(later.interrupted());
    }
    const ShutdownMonitor next;
    EXPECT_FALSE(next.requested());
}

// A whole run closed while it relays ends as after a console close: the module switched back to
// USB, the box closed, exit 0 (not Ctrl+C's 130).
TEST(SessionEndStop, CloseEndsARunWithTheSwitchBackToUsb) {
    testing::MemoryModule module;
    UdpBridgeConfig config;
    config.bus.adapter = "memory";
    config.bus.channel = "MEM0";
    config.udp_bind_host = "127.0.0.1";
    config.udp_bind_port = 0;
    config.udp_peer_host = "127.0.0.1";
    config.release_usb_on_exit = true;
    config.handshake_timeout_ms = 20;
    config.handshake_interval_ms = 1;
    std::vector<std::string> lines;
    const SessionEndStop session_end;
    config.log_handler = [&](const std::string& line) {
        lines.push_back(line);
        if (line.rfind("UDP 桥接已启动: ", 0) == 0) {
            session_end.handle_close();
        }
    };

    EXPECT_EQ(run_udp_bridge(config, [&](const std::string&) { return module.make_adapter(); }), 0);
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(module.is_open());
    EXPECT_EQ(module.close_count(), 1);
    const auto stop_line =
        std::find(lines.begin(), lines.end(), "收到停止请求，正在将模组调试通道切回 USB");
    ASSERT_NE(stop_line, lines.end());
    EXPECT_NE(std::find(stop_line, lines.end(), "握手应答成功: 切换到 USB module_id=1"),
              lines.end());
}

}  // namespace
}  // namespace talo
