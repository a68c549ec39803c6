#include "bridge/bridge_run.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "adapters/registry.hpp"
#include "bridge/bridge_socket.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "bridge/reconnect.hpp"
#include "bridge/recording_adapter.hpp"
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

std::string id_text(std::int64_t id) {
    return "0x" + hex_upper(static_cast<std::uint64_t>(id), 3);
}

// ('0.0.0.0', 9000)
std::string address_text(const platform::UdpEndpoint& address) {
    return "('" + address.host + "', " + std::to_string(address.port) + ")";
}

int interrupted(const UdpBridgeConfig& config) {
    detail::log(config, kInterruptedLine);
    return INTERRUPTED_EXIT_CODE;
}

// Waits for the box after the failure being handled; the adapter is open again only once paired.
ReconnectEnd wait_for_box(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                          detail::BridgePump& pump, const detail::StopCheck& stop_requested,
                          bool& adapter_open) {
    adapter_open = false;
    const ReconnectEnd end =
        detail::wait_and_reconnect(adapter, config, pump, std::current_exception(), stop_requested);
    adapter_open = end == ReconnectEnd::paired;
    return end;
}

// The start handshake; with reconnect on, a handshake that fails in a way waiting can heal (a
// module still powering up) is retried once a second like a lost box.
ReconnectEnd pair_at_start(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                           detail::BridgePump& pump, const detail::StopCheck& stop_requested,
                           bool& adapter_open) {
    try {
        detail::perform_debug_handshake(adapter, config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
        return ReconnectEnd::paired;
    } catch (...) {
        if (!config.reconnect || !detail::heals_by_waiting(std::current_exception())) {
            throw;
        }
        return wait_for_box(adapter, config, pump, stop_requested, adapter_open);
    }
}

// Relays until a stop; with reconnect on, a failure that waiting can heal is ridden through.
ReconnectEnd relay(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                   detail::BridgePump& pump, const detail::StopCheck& stop_requested,
                   bool& adapter_open) {
    for (;;) {
        try {
            pump.run(stop_requested);
            return ReconnectEnd::paired;
        } catch (...) {
            if (!config.reconnect || !detail::heals_by_waiting(std::current_exception())) {
                throw;
            }
            if (wait_for_box(adapter, config, pump, stop_requested, adapter_open) ==
                ReconnectEnd::stopped) {
                return ReconnectEnd::stopped;
            }
            pump.restart_after_gap();
        }
    }
}

// Everything between the open and the teardown: handshake, pump. The socket is bound before
// the adapter is opened (absent in a handshake-only run). `adapter_open` follows the adapter: a
// run that stopped or failed while it waited for its box has closed it already.
int pair_and_relay(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                   const detail::ShutdownMonitor& monitor,
                   std::optional<platform::UdpSocket>& bound, TrafficRecorder* recorder,
                   bool& adapter_open) {
    const auto& stop_event = config.stop_event;
    const detail::StopCheck stop_requested = [&] {
        return monitor.requested() || monitor.interrupted() ||
               (stop_event != nullptr && stop_event->is_set());
    };
    if (config.handshake_only) {
        if (config.startup_handshake) {
            detail::perform_debug_handshake(adapter, config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
        }
        return monitor.interrupted() ? interrupted(config) : 0;
    }

    platform::UdpSocket socket = std::move(*bound);
    bound.reset();
    detail::Peer peer;
    if (config.udp_peer_host && config.udp_peer_port) {
        peer = platform::UdpEndpoint{*config.udp_peer_host, *config.udp_peer_port};
    }
    detail::BridgePump pump(socket, adapter, config, peer);
    if (recorder != nullptr) {
        pump.record_to(*recorder);
    }
    // Waiting for the box closes the adapter; it is open again once paired. Any stop while it
    // waits, Ctrl+C included, leaves the module where the lost box left it: on CAN FD.
    const auto stopped_waiting = [&] {
        socket.close();
        detail::log(config, kStoppedWaitingLine);
        return RELEASE_UNCONFIRMED_EXIT_CODE;
    };
    if (config.startup_handshake && pair_at_start(adapter, config, pump, stop_requested,
                                                  adapter_open) == ReconnectEnd::stopped) {
        return stopped_waiting();
    }
    if (monitor.interrupted()) {
        return interrupted(config);
    }

    detail::log(config, "UDP 桥接已启动: udp=" + address_text(socket.local_address()) +
                            " can=" + config.bus.adapter + ":" + config.bus.channel + " 发送ID=" +
                            id_text(config.can_tx_id) + " 接收ID=" + id_text(config.can_rx_id));
    pump.restart_after_gap();

    if (relay(adapter, config, pump, stop_requested, adapter_open) == ReconnectEnd::stopped) {
        return stopped_waiting();
    }

    if (monitor.interrupted()) {
        socket.close();
        return interrupted(config);
    }
    detail::log(config, config.release_usb_on_exit ? "收到停止请求，正在将模组调试通道切回 USB"
                                                   : "收到停止请求，正在停止 UDP 桥接");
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
    const std::unique_ptr<CanFdAdapterLike> created = create(config.bus.adapter);
    const detail::ShutdownMonitor monitor;
    // A taken port fails here, before the module has been touched.
    std::optional<platform::UdpSocket> socket;
    if (!config.handshake_only) {
        socket = detail::open_bridge_socket(config);
    }
    // The recording sees the debug channel from the first handshake to the last; it is closed,
    // and its file complete, however the run ends.
    std::unique_ptr<TrafficRecorder> recorder;
    std::unique_ptr<RecordingAdapter> recording;
    CanFdAdapterLike* adapter = created.get();
    if (config.record_path) {
        recorder = std::make_unique<TrafficRecorder>(*config.record_path, config);
        recording = std::make_unique<RecordingAdapter>(*created, *recorder, config);
        adapter = recording.get();
    }
    adapter->open(config.bus);

    int result = 0;
    bool adapter_open = true;
    std::exception_ptr failure;
    try {
        result = pair_and_relay(*adapter, config, monitor, socket, recorder.get(), adapter_open);
    } catch (...) {
        failure = std::current_exception();
    }
    socket.reset();
    if (!adapter_open) {
        // The run stopped or failed while it waited for its box, which is closed already: there
        // is nothing to switch back through.
        if (failure) {
            std::rethrow_exception(failure);
        }
        return result;
    }

    bool released = true;
    try {
        released = release_usb(*adapter, config);
    } catch (...) {
        // A release that fails for another reason than the bus (a value error) ends the run
        // with that error, but the adapter is still closed first; a run that already failed
        // ends with its own error, the release's failure logged.
        const std::exception_ptr release_failure = std::current_exception();
        detail::close_keeping_failure(*adapter, config);
        if (!failure) {
            throw;
        }
        detail::log(config, "切回 USB 调试通道失败: " + error_message(release_failure));
        std::rethrow_exception(failure);
    }
    if (failure) {
        detail::close_keeping_failure(*adapter, config);
        std::rethrow_exception(failure);
    }
    adapter->close();
    if (!released && result == 0) {
        return RELEASE_UNCONFIRMED_EXIT_CODE;
    }
    return result;
}

}  // namespace talo
