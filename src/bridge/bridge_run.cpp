#include "bridge/bridge_run.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "adapters/registry.hpp"
#include "bridge/handshake.hpp"
#include "bridge/pump.hpp"
#include "bridge/recording_adapter.hpp"
#include "bridge/shutdown_monitor.hpp"
#include "platform/udp_socket.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo {

namespace {

constexpr int kSocketBufferBytes = 1'048'576;
constexpr const char* kInterruptedLine = "UDP 桥接已停止，正在将模组调试通道切回 USB";

std::string id_text(std::int64_t id) {
    return "0x" + hex_upper(static_cast<std::uint64_t>(id), 3);
}

// ('0.0.0.0', 9000)
std::string address_text(const platform::UdpEndpoint& address) {
    return "('" + address.host + "', " + std::to_string(address.port) + ")";
}

platform::UdpSocket open_bridge_socket(const UdpBridgeConfig& config) {
    platform::UdpSocket socket;
    socket.set_receive_buffer_size(kSocketBufferBytes);
    socket.set_send_buffer_size(kSocketBufferBytes);
    detail::disable_windows_udp_connreset(socket, config);
    socket.bind(config.udp_bind_host, config.udp_bind_port);
    socket.set_non_blocking();
    return socket;
}

int interrupted(const UdpBridgeConfig& config) {
    detail::log(config, kInterruptedLine);
    return INTERRUPTED_EXIT_CODE;
}

// Everything between the open and the teardown: handshake, pump. The socket is bound before
// the adapter is opened (absent in a handshake-only run).
int pair_and_relay(CanFdAdapterLike& adapter, const UdpBridgeConfig& config,
                   const detail::ShutdownMonitor& monitor,
                   std::optional<platform::UdpSocket>& bound, TrafficRecorder* recorder) {
    if (config.startup_handshake) {
        detail::perform_debug_handshake(adapter, config, TALO_DEBUG_HANDSHAKE_CMD_CANFD);
    }
    if (monitor.interrupted()) {
        return interrupted(config);
    }
    if (config.handshake_only) {
        return 0;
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
    detail::log(config, "UDP 桥接已启动: udp=" + address_text(socket.local_address()) +
                            " can=" + config.bus.adapter + ":" + config.bus.channel + " 发送ID=" +
                            id_text(config.can_tx_id) + " 接收ID=" + id_text(config.can_rx_id));

    const auto& stop_event = config.stop_event;
    pump.run([&] {
        return monitor.requested() || monitor.interrupted() ||
               (stop_event != nullptr && stop_event->is_set());
    });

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

// Closes the adapter at the end of a run that already has an error to report: a failing close
// is logged and does not hide that error.
void close_keeping_failure(CanFdAdapterLike& adapter, const UdpBridgeConfig& config) {
    try {
        adapter.close();
    } catch (const std::exception& error) {
        detail::log(config, std::string("关闭适配器失败: ") + error.what());
    } catch (...) {
        detail::log(config, "关闭适配器失败");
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
        socket = open_bridge_socket(config);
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
    std::exception_ptr failure;
    try {
        result = pair_and_relay(*adapter, config, monitor, socket, recorder.get());
    } catch (...) {
        failure = std::current_exception();
    }
    socket.reset();

    bool released = true;
    try {
        released = release_usb(*adapter, config);
    } catch (...) {
        // A release that fails for another reason than the bus (a value error) ends the run
        // with that error, but the adapter is still closed first.
        close_keeping_failure(*adapter, config);
        throw;
    }
    if (failure) {
        close_keeping_failure(*adapter, config);
        std::rethrow_exception(failure);
    }
    adapter->close();
    if (!released && result == 0) {
        return RELEASE_UNCONFIRMED_EXIT_CODE;
    }
    return result;
}

}  // namespace talo
