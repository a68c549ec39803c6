/*
 * Relays between a UDP socket and a CAN FD adapter. BridgePump::run alternates service_udp, which
 * turns the host's datagrams into CAN frames, with service_can, which feeds bus payloads to a
 * parser and sends each completed frame to the peer; log_periodic_stats follows every pass. The
 * steps share stats_, whose counters only rise, and the last_rate_ fields, the baseline that turns
 * those counters into rates. Resets and passing network errors are counted and survived, while
 * other socket errors leave the pump as exceptions.
 */
#include "bridge/pump.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace talo::detail {

namespace {

// Rate per second, halves rounded to even (2.5 gives 2, 3.5 gives 4).
long long rate(std::uint64_t current, std::uint64_t previous, double elapsed) {
    // The caller keeps `elapsed` above zero: log_periodic_stats returns before any rate when less
    // than a second has passed. A count going from 100 to 130 in 1.2 s gives 25.
    return std::llrint(static_cast<double>(current - previous) / elapsed);
}

}  // namespace

bool thinned_out(std::uint64_t count) {
    // True means "do not log". Callers raise their counter first, so counts start at 1: 3 is
    // logged, 4 to 99 are not, 100 is.
    return count > 3 && count % 100 != 0;
}

void disable_windows_udp_connreset(platform::UdpSocket& socket, const UdpBridgeConfig& config) {
    if (!platform::UdpSocket::has_connection_reset_control()) {
        return;
    }
    // A failure here is only logged, because the bridge can run without the switch: a report that
    // still arrives is recognised in receive and send_to_peer, counted, and passed over.
    try {
        socket.disable_connection_reset_reports();
    } catch (const std::system_error& error) {
        log(config, std::string("提示: 无法禁用 Windows UDP 复位通知，运行中会继续兼容处理: ") +
                        error.what());
    }
}

bool is_udp_connection_reset(const std::system_error& error) {
    return platform::is_connection_reset(error);
}

void record_udp_reset(const UdpBridgeConfig& config, BridgeStats& stats, std::string_view direction,
                      const std::system_error& error) {
    // Both directions share this counter, so the number in a line counts receive and send resets
    // together, and the thinning applies to their sum.
    stats.udp_reset_events += 1;
    const auto count = stats.udp_reset_events;
    if (!thinned_out(count)) {
        log(config, "忽略 Windows UDP 复位事件(" + std::string(direction) +
                        ")，桥接继续运行；通常是 Vantorel UDP 端口暂未打开或刚关闭。次数=" +
                        std::to_string(count) + " 错误=" + error.what());
    }
}

void record_udp_network_error(const UdpBridgeConfig& config, BridgeStats& stats,
                              std::string_view direction, const std::system_error& error) {
    // Counted apart from the resets, so a long series of one kind does not thin out the first
    // lines of the other.
    stats.udp_network_errors += 1;
    const auto count = stats.udp_network_errors;
    if (!thinned_out(count)) {
        log(config, "UDP 网络暂时不可用(" + std::string(direction) +
                        ")，丢弃本数据报，桥接继续运行。次数=" + std::to_string(count) +
                        " 错误=" + error.what());
    }
}

// The socket, adapter and config are kept by reference and must outlive the pump. The members are
// initialised in the order of their declaration, so max_datagram_ has to stay declared before
// datagram_, whose size is computed from it. The local address is read once, here.
BridgePump::BridgePump(platform::UdpSocket& socket, CanFdAdapterLike& adapter,
                       const UdpBridgeConfig& config, Peer peer, MonotonicClock::time_point started,
                       UdpReceiverLookups lookups)
    : socket_(socket),
      adapter_(adapter),
      config_(config),
      peer_(peer),
      peer_host_(filtered_peer_host(config)),
      // Room for any IPv4 datagram, so that one over the limit is seen whole, with its length,
      // on every platform (Windows does not tell the length of one cut short).
      max_datagram_(static_cast<std::size_t>(std::max(config.udp_max_datagram, 0))),
      datagram_(std::max(max_datagram_, UDP_RECEIVE_BUFFER_BYTES)),
      last_rate_time_(started),
      frame_timer_(config.bus.nominal_bitrate, config.bus.data_bitrate),
      waiter_(socket),
      local_(socket.local_address()),
      vantorel_(std::move(lookups)),
      module_watch_(started) {
    // Sized by the configured limit and not by the receive buffer, since longer datagrams are
    // dropped before they are cut into frames.
    frames_.reserve(frames_for(max_datagram_));
}

void BridgePump::record_to(TrafficRecorder& recorder) {
    recorder_ = &recorder;
}

void BridgePump::run(const std::function<bool()>& stop_requested) {
    // Lends the caller's function to service_udp, which asks it between datagrams. While the
    // pointer is null, stop_requested() answers false, so service_udp also works when called
    // outside run.
    stop_requested_ = &stop_requested;
    const auto wait = std::chrono::milliseconds(std::max(0, config_.can_poll_timeout_ms));
    auto last_work = MonotonicClock::now();  // the first passes look before they sleep
    bool quiet = false;
    while (!stop_requested()) {
        // A sleep that ran out saw nothing on the socket, nor on the adapter where it has a wait
        // handle: the pass only asks a driver that cannot signal.
        bool woken = true;
        std::optional<platform::WaitHandle> handle;
        if (quiet) {
            handle = adapter_.receive_wait_handle();
            woken = waiter_.wait(handle, wait);
        }
        const bool more_datagrams = woken && service_udp();
        // After a sleep that ran out, an adapter with a wait handle is skipped, while one without
        // is still polled, as its frames could not have ended the sleep.
        const bool frames_read = (woken || !handle) && service_can();
        const auto now = MonotonicClock::now();
        log_periodic_stats(now);
        // service_udp returns false once it has emptied the socket, even if it took datagrams on
        // the way; datagram_taken_ makes those count as work too.
        if (more_datagrams || frames_read || std::exchange(datagram_taken_, false)) {
            last_work = now;
        }
        // With work 30 µs ago the next pass starts at once; from 50 µs on it sleeps first. A sleep
        // that brings nothing leaves last_work alone, so the loop stays quiet.
        quiet = now - last_work >= PUMP_SPIN_AFTER_WORK;
    }
    stop_requested_ = nullptr;
}

bool BridgePump::service_udp() {
    const std::uint64_t frames_before = stats_.can_tx_frames;
    for (int taken = 0;; ++taken) {
        // The bounds are checked only between datagrams, so the frame bound can be overshot: at 60
        // frames, one more datagram of 20 frames still goes out whole, and the pass ends at 80.
        // The stop check skips the first datagram because run has just asked.
        if (taken == UDP_BATCH_DATAGRAMS ||
            stats_.can_tx_frames - frames_before >= UDP_BATCH_FRAMES ||
            (taken > 0 && stop_requested())) {
            return true;
        }
        platform::UdpEndpoint sender;
        const Receive received = receive(sender);
        if (received.kind == Receive::Kind::empty) {
            return false;
        }
        datagram_taken_ = true;
        if (received.kind == Receive::Kind::refused) {
            // A refused receive uses up one of the pass's turns, so an unbroken series of errors
            // cannot hold the loop here.
            continue;
        }
        const platform::ReceivedDatagram& datagram = received.datagram;
        // Recorded ahead of the filters, so the recording also holds datagrams from other hosts
        // and those over the limit.
        if (recorder_ != nullptr) {
            recorder_->datagram(sender, local_, std::span(datagram_).first(datagram.length));
        }
        // This check comes before the peer rules, so a sender outside the configured host can
        // never become the target of the telemetry.
        if (!from_peer_host(peer_host_, sender)) {
            log_foreign_datagram(config_, sender, ++stats_.udp_foreign_datagrams);
            continue;
        }
        // With a limit of 1500, a datagram of 1500 bytes passes and one of 1501 is dropped. A
        // dropped one does not reach apply_peer_rules either, so it teaches no address.
        if (datagram.truncated || datagram.length > max_datagram_) {
            drop_oversize(datagram);
            continue;
        }
        const std::size_t length = datagram.length;
        apply_peer_rules(sender);
        stats_.udp_rx_packets += 1;
        stats_.udp_rx_bytes += length;
        // An empty datagram puts nothing on the bus, yet it has already been counted and has
        // passed through the peer rules, so a host can announce itself with one.
        if (length > 0) {
            send_bytes_to_can(adapter_, config_, stats_, std::span(datagram_).first(length),
                              frame_timer_, frames_);
        }
    }
}

BridgePump::Receive BridgePump::receive(platform::UdpEndpoint& sender) {
    try {
        const auto datagram = socket_.try_receive_datagram(datagram_, sender);
        if (!datagram) {
            // The default kind is `empty`, which ends the caller's batch; a refused receive lets
            // the caller read on.
            return {};
        }
        return {.kind = Receive::Kind::datagram, .datagram = *datagram};
    } catch (const std::system_error& error) {
        if (is_udp_connection_reset(error)) {
            record_udp_reset(config_, stats_, "接收", error);
        } else if (platform::is_transient_network_error(error)) {
            record_udp_network_error(config_, stats_, "接收", error);
        } else {
            // Any other error is passed on unchanged and ends the pass, and with it the run.
            throw;
        }
        return {.kind = Receive::Kind::refused};
    }
}

void BridgePump::drop_datagrams_while_waiting(std::chrono::milliseconds timeout, Waiting waiting) {
    // Waits on the socket alone: the adapter may be closed while the run waits for its box.
    waiter_.wait(std::nullopt, timeout);
    for (int taken = 0; taken < UDP_BATCH_DATAGRAMS; ++taken) {
        platform::UdpEndpoint sender;
        const Receive received = receive(sender);
        if (received.kind == Receive::Kind::empty) {
            return;
        }
        if (received.kind == Receive::Kind::refused) {
            continue;
        }
        if (recorder_ != nullptr) {
            recorder_->datagram(sender, local_,
                                std::span(datagram_).first(received.datagram.length));
        }
        if (from_peer_host(peer_host_, sender)) {
            // The datagram is not added to the received or oversize counters from which
            // log_periodic_stats tells that the peer was heard, so the time is noted directly.
            vantorel_.heard(MonotonicClock::now());
        }
        stats_.udp_dropped_while_waiting += 1;
        const auto count = stats_.udp_dropped_while_waiting;
        if (!thinned_out(count)) {
            log(config_,
                std::string(waiting == Waiting::box ? "等待 CAN 盒恢复" : "等待模组应答") +
                    "期间收到上位机 UDP 数据报，已丢弃，不发往 CAN。次数=" + std::to_string(count));
        }
    }
}

void BridgePump::restart_after_gap(MonotonicClock::time_point now) {
    parser_ = AnoPtV8FrameParser{CANFD_MAX_PAYLOAD};
    // Without a new baseline the gap would be averaged into the next rate: 200 frames in the
    // second after a 30 s gap would show as about 6/s.
    last_rate_time_ = now;
    last_rate_counts_ = stats_counts(stats_);
    last_rate_bus_seconds_ = stats_.can_bus_seconds;
    // Error frames the adapter counted up to now are taken as seen and do not enter the stats.
    adapter_error_frames_ = adapter_.error_frames_received();
    module_watch_.restart(stats_.can_rx_frames, now);
}

void BridgePump::drop_oversize(const platform::ReceivedDatagram& datagram) {
    stats_.udp_oversize_datagrams += 1;
    const auto count = stats_.udp_oversize_datagrams;
    if (thinned_out(count)) {
        return;
    }
    const std::string limit = std::to_string(config_.udp_max_datagram);
    // The exact length if the datagram fit the buffer, else the size the platform reported, else
    // only "more than the buffer holds".
    const std::string size = !datagram.truncated ? std::to_string(datagram.length)
                             : datagram.size > 0 ? std::to_string(datagram.size)
                                                 : "大于 " + std::to_string(datagram_.size());
    log(config_, "丢弃超长 UDP 数据报: 长度=" + size + " 字节，上限=" + limit +
                     " 字节，整包未发往 CAN，桥接继续运行。次数=" + std::to_string(count));
}

void BridgePump::apply_peer_rules(const platform::UdpEndpoint& sender) {
    // With a fixed return port the sender's own port is ignored: a host sending from 50001 with
    // 9000 configured gets its answers on 9000. The address is the configured host's, or the
    // sender's if none is set.
    if (config_.udp_peer_port) {
        const platform::UdpEndpoint target{peer_host_.value_or(sender.address),
                                           *config_.udp_peer_port};
        if (peer_ != target) {
            peer_ = target;
            log(config_, "已确认上位机 IP " + platform::host_text(sender) +
                             "，CANFD 返回固定发送到 " + platform::endpoint_text(target) +
                             "；UDP 源端口 " + std::to_string(sender.port) +
                             " 仅用于发送，不作为回传端口");
        }
    } else if (!peer_ || !config_.udp_peer_host) {
        peer_ = sender;
        log(config_, "已学习上位机 UDP 地址: " + platform::endpoint_text(sender));
    }
}

bool BridgePump::service_can() {
    bool read = false;
    for (int taken = 0; taken < CAN_BATCH_FRAMES; ++taken) {
        const auto frame = adapter_.recv(0);
        if (!frame) {
            // A frame the adapter dropped may have others behind it whose wake-up it has used up
            // (an auto-reset event): the queue is read on, within the same batch.
            if (frame.dropped()) {
                read = true;
                continue;
            }
            break;
        }
        read = true;
        // Added before the identifier check, because frames on other identifiers occupy the bus as
        // well.
        stats_.can_bus_seconds += frame_timer_.seconds(*frame);
        if (frame->arbitration_id() != config_.can_rx_id) {
            continue;
        }
        stats_.can_rx_frames += 1;
        stats_.can_rx_bytes += frame->data().size();
        parser_.append(frame->data());
        // One payload may complete no frame, one or several. An unfinished frame stays in the
        // parser for later payloads, also across passes.
        while (const auto anopt_frame = parser_.next()) {
            send_to_peer(*anopt_frame);
        }
    }
    return read;
}

void BridgePump::send_to_peer(std::span<const std::uint8_t> anopt_frame) {
    if (!peer_) {
        stats_.dropped_anopt_frames += 1;
        if (!thinned_out(stats_.dropped_anopt_frames)) {
            log(config_, "已收到完整 ANO 帧，但尚未知道上位机 UDP 地址，丢弃本帧。次数=" +
                             std::to_string(stats_.dropped_anopt_frames));
        }
        return;
    }
    try {
        socket_.send_to(anopt_frame, *peer_);
    } catch (const std::system_error& error) {
        if (is_udp_connection_reset(error)) {
            record_udp_reset(config_, stats_, "发送", error);
        } else if (platform::is_would_block(error) || platform::is_transient_network_error(error)) {
            record_udp_network_error(config_, stats_, "发送", error);
        } else {
            throw;
        }
        // The frame is not sent again, and it enters neither the recording nor the sent counters.
        return;
    }
    if (recorder_ != nullptr) {
        recorder_->datagram(local_, *peer_, anopt_frame);
    }
    if (vantorel_.receiver() == VantorelReceiver::nobody) {
        // The datagram was sent all the same and is counted below too, so this is a part of
        // udp_tx_packets.
        stats_.udp_tx_unreceived += 1;
    }
    stats_.udp_tx_packets += 1;
    stats_.udp_tx_bytes += anopt_frame.size();
    stats_.anopt_frames_to_udp += 1;
}

void BridgePump::log_periodic_stats(MonotonicClock::time_point now) {
    // Every datagram service_udp let in is counted as received or too long.
    vantorel_.taken(stats_.udp_rx_packets + stats_.udp_oversize_datagrams, now);
    const double elapsed = std::chrono::duration<double>(now - last_rate_time_).count();
    if (elapsed < 1.0) {
        return;
    }
    // Before the line, so that the adapter's own second has passed too.
    adapter_.check_bus_state();
    const BusState bus = follow_bus_state();
    module_watch_.look(config_, stats_.can_rx_frames, bus.kind == BusStateKind::bus_off, now);
    if (peer_) {
        vantorel_.look(config_, *peer_, local_);
    }
    const StatsCounts counts = stats_counts(stats_);
    log(config_,
        "桥接状态: UDP收=" + std::to_string(rate(counts[0], last_rate_counts_[0], elapsed)) +
            "/s UDP发=" + std::to_string(rate(counts[1], last_rate_counts_[1], elapsed)) +
            "/s CAN收=" + std::to_string(rate(counts[2], last_rate_counts_[2], elapsed)) +
            "/s CAN发=" + std::to_string(rate(counts[3], last_rate_counts_[3], elapsed)) +
            "/s 未连接丢弃=" + std::to_string(stats_.dropped_anopt_frames) +
            " UDP复位=" + std::to_string(stats_.udp_reset_events));
    // Has to run before the baseline moves, since it computes its rates and the bus load against
    // the same last_rate_ fields.
    report_status(bus, counts, elapsed, now);
    last_rate_time_ = now;
    last_rate_counts_ = counts;
    last_rate_bus_seconds_ = stats_.can_bus_seconds;
}

BusState BridgePump::follow_bus_state() {
    // From 40 to 45 adds 5; from 40 to 3 means a restarted count and adds 3.
    const std::uint64_t error_frames = adapter_.error_frames_received();
    // Fewer than at the last look: the adapter was opened again and counts anew.
    stats_.can_error_frames +=
        error_frames >= adapter_error_frames_ ? error_frames - adapter_error_frames_ : error_frames;
    adapter_error_frames_ = error_frames;
    const BusState state = adapter_.bus_state();
    // An unknown state is neither logged nor remembered, so a known state that returns after it is
    // not logged twice.
    if (state.kind != BusStateKind::unknown && state.kind != logged_state_) {
        logged_state_ = state.kind;
        log(config_, bus_state_line(state));
    }
    return state;
}

void BridgePump::report_status(const BusState& bus, const StatsCounts& counts, double elapsed,
                               MonotonicClock::time_point now) {
    if (!config_.status_handler) {
        return;
    }
    // 0.3 s of frame time within 1.2 s is a load of 25 %.
    const double busy = (stats_.can_bus_seconds - last_rate_bus_seconds_) / elapsed;
    // Rates and load cover the last interval, while the counters are totals since the pump was
    // made. datagrams_dropped includes network errors of both directions but not the resets.
    config_.status_handler(BridgeStatus{
        .bus = bus,
        .bus_load_percent = std::clamp(busy * 100.0, 0.0, 100.0),
        .can_rx_per_second = rate(counts[2], last_rate_counts_[2], elapsed),
        .can_tx_per_second = rate(counts[3], last_rate_counts_[3], elapsed),
        .udp_rx_per_second = rate(counts[0], last_rate_counts_[0], elapsed),
        .udp_tx_per_second = rate(counts[1], last_rate_counts_[1], elapsed),
        .can_error_frames = stats_.can_error_frames,
        .datagrams_dropped = stats_.udp_oversize_datagrams + stats_.udp_dropped_while_waiting +
                             stats_.udp_network_errors + stats_.dropped_anopt_frames +
                             stats_.udp_foreign_datagrams,
        .vantorel = vantorel_.receiver(),
        .seconds_since_vantorel = vantorel_.seconds_since_heard(now),
        .datagrams_unreceived = stats_.udp_tx_unreceived,
        .datagrams_from_others = stats_.udp_foreign_datagrams,
    });
}

}  // namespace talo::detail
