/*
 * Turns a run's configuration, phase and exit code into the Chinese texts for the log, the status
 * and the pairing dialog. The functions keep no state, and phase_status() falls back on
 * running_status() so that both give the same wording.
 */
#include "gui/run_texts.hpp"

#include <string_view>

#include "bridge/bridge_run.hpp"

namespace talo {

namespace {

// A string_view need not end in a zero byte, so its length is passed along.
QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString starting_line(const UdpBridgeConfig& config) {
    // One arg() call with all the values replaces the markers in a single pass, so a "%3" inside a
    // channel name stays as it is. A missing peer port shows as 0.
    return QStringLiteral("启动桥接：设备=%1 通道=%2 ID=%3 UDP=127.0.0.1:%4->%5")
        .arg(q(config.bus.adapter), q(config.bus.channel), QString::number(config.module_id),
             QString::number(config.udp_bind_port),
             QString::number(config.udp_peer_port.value_or(0)));
}

QString running_status(std::int64_t module_id) {
    return QStringLiteral("运行中：ID %1").arg(module_id);
}

QString phase_status(const RunPhase& phase) {
    switch (phase.kind) {
        case RunPhase::Kind::waiting_for_box:
            return QStringLiteral("等待 CAN 盒恢复…");
        case RunPhase::Kind::waiting_for_module:
            return QStringLiteral("等待模组应答：ID %1…").arg(phase.module_id);
        // These three phases share the plain running text: pairing with ID 12 gives "运行中：ID 12".
        case RunPhase::Kind::opening:
        case RunPhase::Kind::pairing:
        case RunPhase::Kind::relaying:
            break;
    }
    return running_status(phase.module_id);
}

QString ended_status(int exit_code) {
    // This code gets its own text because the module is still on the debug channel, which a bare
    // exit code would not tell the user.
    if (exit_code == RELEASE_UNCONFIRMED_EXIT_CODE) {
        return QStringLiteral("已停止：模块仍在 CANFD 调试通道");
    }
    return exit_code == 0 ? QStringLiteral("已停止")
                          : QStringLiteral("已停止，退出码 %1").arg(exit_code);
}

QString ended_line(int exit_code) {
    if (exit_code == RELEASE_UNCONFIRMED_EXIT_CODE) {
        return QStringLiteral(
            "桥接已停止，但模块未确认切回 USB，仍在 CANFD 调试通道；"
            "请重新启动桥接并停止，或给模块重新上电。");
    }
    return exit_code == 0 ? QStringLiteral("桥接已停止。")
                          : QStringLiteral("桥接已退出，退出码 %1。").arg(exit_code);
}

QString pairing_failure_text(const QString& error, const QString& hint) {
    return error + QStringLiteral("\n\n") + hint;
}

}  // namespace talo
