/*
 * Looks up whether a program receives at the peer address, turns the result into the receiver
 * state and logs it when it differs from the look before. `look` stores each result in `answer_`
 * only after the comparison, so the next call compares against it. The free functions resolve the
 * sender filter's host and word the log lines.
 */
#include "bridge/vantorel_watch.hpp"

#include <utility>

#include "bridge/pump.hpp"
#include "platform/ipv4_address.hpp"

namespace talo::detail {

namespace {

VantorelReceiver receiver_of(platform::UdpReceiverKind kind) {
    switch (kind) {
        case platform::UdpReceiverKind::receiving:
            return VantorelReceiver::receiving;
        case platform::UdpReceiverKind::nobody:
            return VantorelReceiver::nobody;
        // Leaves the switch for the return below, so a value outside the enumerators reads as
        // unknown too.
        case platform::UdpReceiverKind::unknown:
            break;
    }
    return VantorelReceiver::unknown;
}

std::string nobody_line(const platform::UdpEndpoint& peer) {
    return "Vantorel 接收端口 " + platform::endpoint_text(peer) +
           " 没有程序在接收；请检查 Vantorel 的 UDP 设置（本地端口应为 " +
           std::to_string(peer.port) + "）以及 Vantorel 是否已打开";
}

std::string receiving_line(const platform::UdpEndpoint& peer, const platform::SocketOwner& owner) {
    return "Vantorel 接收端口 " + platform::endpoint_text(peer) + " 已有程序接收" +
           socket_owner_text(owner);
}

}  // namespace

VantorelWatch::VantorelWatch(UdpReceiverLookups lookups) : lookups_(std::move(lookups)) {}

void VantorelWatch::look(const UdpBridgeConfig& config, const platform::UdpEndpoint& peer,
                         const platform::UdpEndpoint& own) {
    if (peer != looked_at_) {
        // Another address: its first known answer is news, whatever the last one said.
        looked_at_ = peer;
        answer_ = {};
    }
    if (!platform::is_loopback(peer.address)) {
        receiver_ = VantorelReceiver::unknown;
        return;
    }
    const platform::UdpReceiverLook look = lookups_.look(peer, own);
    // The whole look is compared, not only its kind, so a receiving look that differs in another
    // field is logged again. The owner is looked up only when a line is due.
    if (look.kind == platform::UdpReceiverKind::nobody && answer_ != look) {
        log(config, nobody_line(peer));
    } else if (look.kind == platform::UdpReceiverKind::receiving && answer_ != look) {
        log(config, receiving_line(peer, lookups_.owner(look)));
    }
    answer_ = look;
    receiver_ = receiver_of(look.kind);
}

std::optional<double> VantorelWatch::seconds_since_heard(Clock::time_point now) const {
    if (!heard_at_) {
        return std::nullopt;
    }
    // Fractions are kept: 1500 ms gives 1.5.
    return std::chrono::duration<double>(now - *heard_at_).count();
}

std::optional<platform::Ipv4Address> filtered_peer_host(const UdpBridgeConfig& config) {
    if (!config.udp_peer_port || !config.udp_peer_host) {
        return std::nullopt;
    }
    // The endpoint is built only to turn the host text into an address; the port's value is not
    // part of the result.
    return platform::UdpEndpoint(*config.udp_peer_host, *config.udp_peer_port).address;
}

// The program decides first: a PID without a program still gives an empty text.
std::string socket_owner_text(const platform::SocketOwner& owner) {
    if (!owner.program) {
        return "";
    }
    if (!owner.pid) {
        return "（" + *owner.program + "）";
    }
    return "（" + *owner.program + "，PID " + std::to_string(*owner.pid) + "）";
}

void log_foreign_datagram(const UdpBridgeConfig& config, const platform::UdpEndpoint& sender,
                          std::uint64_t count) {
    // Checked before the text is built, so a thinned-out datagram costs no formatting. The printed
    // count includes the ones left out.
    if (thinned_out(count)) {
        return;
    }
    log(config, "丢弃来自其他地址的 UDP 数据报：发送方 " + platform::endpoint_text(sender) +
                    " 不是上位机 " + config.udp_peer_host.value_or("") +
                    "，未发往 CAN。次数=" + std::to_string(count));
}

}  // namespace talo::detail
