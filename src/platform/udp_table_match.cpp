#include "platform/udp_table_match.hpp"

#include <algorithm>

namespace talo::platform::detail {

namespace {

constexpr Ipv4Address kAnyAddress{};
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool is_any(const TableAddress& entry) {
    // An IPv4 entry is judged by its first four bytes alone, so the other twelve cannot change the
    // answer.
    const auto length = entry.ipv6 ? entry.bytes.size() : kAnyAddress.size();
    return std::all_of(entry.bytes.begin(),
                       entry.bytes.begin() + static_cast<std::ptrdiff_t>(length),
                       [](std::uint8_t byte) { return byte == 0; });
}

// An IPv6 entry on ::ffff:a.b.c.d; `mapped` receives a.b.c.d.
bool is_v4_mapped(const TableAddress& entry, Ipv4Address& mapped) {
    if (!entry.ipv6 ||
        !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), entry.bytes.begin())) {
        return false;
    }
    std::copy(entry.bytes.begin() + 12, entry.bytes.end(), mapped.begin());
    return true;
}

}  // namespace

bool is_port(int port) {
    return port > 0 && port <= 65535;
}

bool is_ipv4_at(const TableAddress& entry, const Ipv4Address& address) {
    return !entry.ipv6 && std::equal(address.begin(), address.end(), entry.bytes.begin());
}

int delivery_rank(const TableAddress& entry, const Ipv4Address& target) {
    if (is_ipv4_at(entry, target)) {
        return 4;
    }
    Ipv4Address mapped{};
    if (is_v4_mapped(entry, mapped) && mapped == target) {
        return 3;
    }
    if (is_any(entry)) {
        return entry.ipv6 ? 1 : 2;
    }
    return 0;
}

int conflict_rank(const TableAddress& entry, const Ipv4Address& address) {
    if (address != kAnyAddress) {
        return delivery_rank(entry, address);
    }
    if (!entry.ipv6) {
        return is_any(entry) ? 4 : 2;
    }
    Ipv4Address mapped{};
    // The two tests cannot overlap: [::] is all zero, while a mapped address carries ff ff in
    // bytes 10 and 11.
    return is_any(entry) || is_v4_mapped(entry, mapped) ? 1 : 0;
}

std::optional<ReceiverSearch> receiver_search(const UdpEndpoint& target, const UdpEndpoint& own) {
    if (!is_loopback(target.address) || !is_port(target.port)) {
        return std::nullopt;
    }
    return ReceiverSearch{
        .target = target.address, .own_address = own.address, .own_port = own.port};
}

int ReceiverSearch::rank(const TableAddress& entry, int entry_port) const {
    // Port and address must both match, so another socket on own_port still gets its rank. The
    // target's port is not kept here, so the caller must offer only entries on that port.
    if (entry_port == own_port && is_ipv4_at(entry, own_address)) {
        return 0;
    }
    return delivery_rank(entry, target);
}

}  // namespace talo::platform::detail
