#pragma once

// What the window says about a run: its log lines and its status.

#include <cstdint>

#include <QString>

#include "bridge/bridge_config.hpp"

namespace talo {

// "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=1 UDP=127.0.0.1:9000->9001"
QString starting_line(const UdpBridgeConfig& config);
// "运行中：ID 12"
QString running_status(std::int64_t module_id);
// The status while a run is in `phase`: "运行中：ID 12" while it opens the box, pairs or
// relays, "等待 CAN 盒恢复…" while the box cannot be opened, "等待模组应答：ID 12…" while the
// module does not answer.
QString phase_status(const RunPhase& phase);
// The status once a run has ended with `exit_code`: "已停止" for 0.
QString ended_status(int exit_code);
// The log line once a run has ended with `exit_code`.
QString ended_line(int exit_code);
// The dialog of a pairing that went unanswered: the error as logged after "错误：", a blank
// line, then the run's hint.
QString pairing_failure_text(const QString& error, const QString& hint);

}  // namespace talo
