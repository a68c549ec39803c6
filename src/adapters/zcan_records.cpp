#include "adapters/zcan_records.hpp"

#include <algorithm>

namespace talo::zcan {

std::string version(std::uint16_t value) {
    const unsigned minor = value & 0xFFU;
    // The minor part is padded to two digits: 0x020A gives V2.10, and 0x0203 gives V2.03.
    return "V" + std::to_string(value >> 8) + "." + (minor < 10 ? "0" : "") + std::to_string(minor);
}

std::string decode_c_string(std::span<const std::uint8_t> raw) {
    std::string text;
    // A field filled to its end without a NUL is also fine, because the span's length bounds the
    // loop.
    for (const auto byte : raw) {
        if (byte == 0) {
            break;
        }
        if (byte <= 0x7F) {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

std::string status_name(const ZcanVendor& vendor, std::uint32_t value) {
    switch (value) {
        case STATUS_ERR:
            return "STATUS_ERR";
        case STATUS_OK:
            return "STATUS_OK";
        case STATUS_ONLINE:
            return "STATUS_ONLINE";
        case STATUS_OFFLINE:
            return "STATUS_OFFLINE";
        case STATUS_UNSUPPORTED:
            if (vendor.names_unsupported_status) {
                return "STATUS_UNSUPPORTED";
            }
            // Leaves the switch for the numeric fallback, so this vendor's value 4 reads
            // "status=4".
            break;
        default:
            break;
    }
    return "status=" + std::to_string(value);
}

ZCAN_TRANSMIT_FD_DATA transmit_record(const CanFdFrame& frame, bool echo) {
    ZCAN_TRANSMIT_FD_DATA item{};
    item.transmit_type = 0;
    item.frame.can_id = frame.arbitration_id() & CAN_SFF_MASK;
    item.frame.len = static_cast<std::uint8_t>(frame.data().size());
    item.frame.flags = frame.bitrate_switch() ? CANFD_BRS : 0;
    if (echo) {
        item.frame.flags |= TX_ECHO_FLAG;
    }
    std::copy(frame.data().begin(), frame.data().end(), item.frame.data.begin());
    return item;
}

std::optional<CanFdFrame> convert_rx(const ZCAN_RECEIVE_FD_DATA& item) {
    const std::uint32_t can_id = item.frame.can_id;
    if ((can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0) {
        return std::nullopt;
    }
    const std::uint32_t identifier = can_id & CAN_ID_FLAG;
    if (identifier > CAN_SFF_MASK) {
        return std::nullopt;
    }
    const std::size_t length = std::min<std::size_t>(item.frame.len, item.frame.data.size());
    return CanFdFrame(identifier, std::span(item.frame.data).first(length),
                      /*is_fd=*/true, (item.frame.flags & CANFD_BRS) != 0,
                      static_cast<double>(item.timestamp) / 1'000'000.0);
}

bool is_error_frame(const ZCAN_RECEIVE_FD_DATA& item) {
    return (item.frame.can_id & CAN_ERR_FLAG) != 0;
}

// Several bits may be set at once, so the most severe is tested first: 0x24 has both the bus-off
// and passive bits and gives bus_off.
BusStateKind bus_state_kind(std::uint32_t error_code) {
    if ((error_code & CAN_BUSOFF) != 0) {
        return BusStateKind::bus_off;
    }
    if ((error_code & CAN_ERROR_PASSIVE) != 0) {
        return BusStateKind::passive;
    }
    if ((error_code & CAN_ERROR_WARNING) != 0) {
        return BusStateKind::warning;
    }
    return BusStateKind::active;
}

}  // namespace talo::zcan
