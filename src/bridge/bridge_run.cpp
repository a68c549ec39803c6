#include "bridge/bridge_run.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "adapters/registry.hpp"
#include "bridge/bridge_socket.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "bridge/reconnect.hpp"
#include "bridge/run_box.hpp"
#include "bridge/shutdown_monitor.hpp"
#include "platform/udp_socket.hpp"
#include "transport/error_description.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo {

namespace {

constexpr const char* kInterruptedLine = "UDP 桥接已停止，正在将模组调试通道切回 USB";
constexpr const char* kStoppedWaitingLine =
    "收到停止请求，停止等待 CAN 盒恢复；模组未切回 USB 调试通道，可能仍停留在 CANFD 调试通道";

using detail::ReconnectEnd;
using detail::RunBox;
using PhaseKind = RunPhase::Kind;

std::string id_text(std::int64_t id) {
    return "0x" + hex_upper(static_cast<std::uint64_t>(id), 3);
}

// ('0.0.0.0', 9000)
std::string address_text(const platform::UdpEndpoint& address) {
    return "('" + platform::host_text(address) + "', " + std::to_string(address.port) + ")";
}

int interrupted(const UdpBridgeConfig& config) {
    detail::log(config, kInterruptedLine);
    return INTERRUPTED_EXIT_CODE;
}

std::string stop_line(const UdpBridgeConfig& config) {
    return config.release_usb_on_exit ? "收到停止请求，正在将模组调试通道切回 USB"
                                      : "收到停止请求，正在停止 UDP 桥接";
}

// The start handshake; with reconnect on, a handshake that fails in a way waiting can heal (a
// module still powering up, a box that failed) is ridden through.
ReconnectEnd pair_at_start(RunBox& box, const UdpBridgeConfig& config, detail::BridgePump& pump,
                           const detail::StopCheck& stop_requested) {
    detail::report_phase(config, PhaseKind::pairing);
    try {
        detail::perform_debug_handshake(box.adapter(), config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
        return ReconnectEnd::paired;
    } catch (...) {
        if (!config.reconnect || !detail::heals_by_waiting(std::current_exception())) {
            throw;
        }
        return detail::ride_through(box, config, pump, std::current_exception(), stop_requested);
    }
}

// Relays until a stop; with reconnect on, a failure that waiting can heal is ridden through.
ReconnectEnd relay(RunBox& box, const UdpBridgeConfig& config, detail::BridgePump& pump,
                   const detail::StopCheck& stop_requested) {
    for (;;) {
        detail::report_phase(config, PhaseKind::relaying);
        try {
            pump.run(stop_requested);
            return ReconnectEnd::paired;
        } catch (...) {
            if (!config.reconnect || !detail::heals_by_waiting(std::current_exception())) {
                throw;
            }
            if (detail::ride_through(box, config, pump, std::current_exception(), stop_requested) ==
                ReconnectEnd::stopped) {
                return ReconnectEnd::stopped;
            }
            pump.restart_after_gap();
        }
    }
}

// Everything between the open and the teardown: handshake, pump. The socket is bound before
// the box is opened (absent in a handshake-only run). A run that stopped or failed while it
// waited for its box has closed the box already.
int pair_and_relay(RunBox& box, const UdpBridgeConfig& config,
                   const detail::ShutdownMonitor& monitor,
                   std::optional<platform::UdpSocket>& bound) {
    const auto& stop_event = config.stop_event;
    const detail::StopCheck stop_requested = [&] {
        return monitor.requested() || monitor.interrupted() ||
               (stop_event != nullptr && stop_event->is_set());
    };
    if (config.handshake_only) {
        if (config.startup_handshake) {
            detail::report_phase(config, PhaseKind::pairing);
            detail::perform_debug_handshake(box.adapter(), config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
        }
        return monitor.interrupted() ? interrupted(config) : 0;
    }

    platform::UdpSocket socket = std::move(*bound);
    bound.reset();
    detail::Peer peer;
    if (config.udp_peer_host && config.udp_peer_port) {
        peer = platform::UdpEndpoint{*config.udp_peer_host, *config.udp_peer_port};
    }
    detail::BridgePump pump(socket, box.adapter(), config, peer);
    if (box.recorder() != nullptr) {
        pump.record_to(*box.recorder());
    }
    // A stop while the run waits for its box, Ctrl+C included, leaves the module where the lost
    // box left it: on CAN FD. One while it waits for its module, with the box open and well,
    // stops as from relaying: the teardown asks the module back to USB.
    const auto stopped_waiting = [&] {
        socket.close();
        if (box.is_open()) {
            if (monitor.interrupted()) {
                return interrupted(config);
            }
            detail::log(config, stop_line(config));
            return 0;
        }
        detail::log(config, kStoppedWaitingLine);
        return RELEASE_UNCONFIRMED_EXIT_CODE;
    };
    if (config.startup_handshake &&
        pair_at_start(box, config, pump, stop_requested) == ReconnectEnd::stopped) {
        return stopped_waiting();
    }
    if (monitor.interrupted()) {
        return interrupted(config);
    }

    detail::log(config, "UDP 桥接已启动: udp=" + address_text(socket.local_address()) +
                            " can=" + config.bus.adapter + ":" + config.bus.channel + " 发送ID=" +
                            id_text(config.can_tx_id) + " 接收ID=" + id_text(config.can_rx_id));
    pump.restart_after_gap();

    if (relay(box, config, pump, stop_requested) == ReconnectEnd::stopped) {
        return stopped_waiting();
    }

    if (monitor.interrupted()) {
        socket.close();
        return interrupted(config);
    }
    detail::log(config, stop_line(config));
    socket.close();
    return 0;
}

// Switches the module back to USB when configured to. Only a transport failure is tolerated: it
// is logged, and the result says the module did not confirm the switch.
bool release_usb(CanFdAdapterLike& adapter, const UdpBridgeConfig& config) {
    if (!config.release_usb_on_exit) {
        return true;
    }
    try {
        detail::perform_debug_handshake(adapter, config, TALO_DEBUG_HANDSHAKE_CMD_USB);
        return true;
    } catch (const TransportError& error) {
        detail::log(config, std::string("切回 USB 调试通道失败: ") + error.what());
        return false;
    }
}

}  // namespace

int run_udp_bridge(const UdpBridgeConfig& config) {
    return run_udp_bridge(config, [](const std::string& name) { return create_adapter(name); });
}

int run_udp_bridge(const UdpBridgeConfig& config, const AdapterFactory& create) {
    std::unique_ptr<CanFdAdapterLike> created = create(config.bus.adapter);
    const detail::ShutdownMonitor monitor;
    // A taken port fails here, before the module has been touched.
    std::optional<platform::UdpSocket> socket;
    if (!config.handshake_only) {
        socket = detail::open_bridge_socket(config);
    }
    // The recording is closed, and its file complete, however the run ends.
    RunBox box(std::move(created), config);
    detail::report_phase(config, PhaseKind::opening);
    box.open();

    int result = 0;
    std::exception_ptr failure;
    try {
        result = pair_and_relay(box, config, monitor, socket);
    } catch (...) {
        failure = std::current_exception();
    }
    socket.reset();
    if (!box.is_open()) {
        // The run stopped or failed while it waited for its box, which is closed already: there
        // is nothing to switch back through.
        if (failure) {
            std::rethrow_exception(failure);
        }
        return result;
    }

    bool released = true;
    try {
        released = release_usb(box.adapter(), config);
    } catch (...) {
        // A release that fails for another reason than the bus (a value error) ends the run
        // with that error, but the box is still closed first; a run that already failed ends
        // with its own error, the release's failure logged.
        const std::exception_ptr release_failure = std::current_exception();
        box.close_keeping_failure();
        if (!failure) {
            throw;
        }
        detail::log(config, "切回 USB 调试通道失败: " + error_message(release_failure));
        std::rethrow_exception(failure);
    }
    if (failure) {
        box.close_keeping_failure();
        std::rethrow_exception(failure);
    }
    box.close();
    if (!released && result == 0) {
        return RELEASE_UNCONFIRMED_EXIT_CODE;
    }
    return result;
}

}  // namespace talo
