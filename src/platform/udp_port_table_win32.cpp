#include "platform/udp_port_table.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <iphlpapi.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/udp_table_match.hpp"
#include "platform/wide_text.hpp"

namespace talo::platform {

namespace {

using detail::TableAddress;

// One socket of the system's UDP tables.
struct TableEntry {
    TableAddress address{};
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
};

// The longest path QueryFullProcessImageNameW gives, in characters.
constexpr DWORD kLongestPath = 32'768;

class ProcessHandle {
public:
    explicit ProcessHandle(HANDLE handle) : handle_(handle) {}
    ~ProcessHandle() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The table of one address family as GetExtendedUdpTable gives it, in a buffer grown until the
// table fits; empty when it cannot be read. A buffer of the look's own: a look comes once a
// second, and a thread-local one would be destroyed at each worker thread's end, which MinGW's
// thread-local destructors have been known to get wrong.
std::vector<DWORD> read_table(ULONG family) {
    std::vector<DWORD> buffer(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        const DWORD result =
            GetExtendedUdpTable(buffer.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        if (result == NO_ERROR) {
            return buffer;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            return {};
        }
        // Room for some sockets more, which may come before the next call.
        buffer.resize(size / sizeof(DWORD) + 256);
    }
    return {};
}

std::uint16_t port_of(DWORD local_port) {
    return ntohs(static_cast<u_short>(local_port & 0xFFFF));
}

// Hands each socket of both tables to `on_entry` until it returns true. False when the IPv4
// table cannot be read; a system without IPv6 has an IPv6 table that reads as empty.
template <typename OnEntry>
bool for_each_entry(OnEntry&& on_entry) {
    const std::vector<DWORD> ipv4_table = read_table(AF_INET);
    if (ipv4_table.empty()) {
        return false;
    }
    const auto* ipv4 = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(ipv4_table.data());
    for (DWORD index = 0; index < ipv4->dwNumEntries; ++index) {
        const MIB_UDPROW_OWNER_PID& row = ipv4->table[index];
        TableEntry entry{.port = port_of(row.dwLocalPort), .pid = row.dwOwningPid};
        std::memcpy(entry.address.bytes.data(), &row.dwLocalAddr, sizeof row.dwLocalAddr);
        if (on_entry(entry)) {
            return true;
        }
    }
    const std::vector<DWORD> ipv6_table = read_table(AF_INET6);
    const auto* ipv6 = ipv6_table.empty()
                           ? nullptr
                           : reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(ipv6_table.data());
    for (DWORD index = 0; ipv6 != nullptr && index < ipv6->dwNumEntries; ++index) {
        const MIB_UDP6ROW_OWNER_PID& row = ipv6->table[index];
        TableEntry entry{.port = port_of(row.dwLocalPort), .pid = row.dwOwningPid};
        entry.address.ipv6 = true;
        std::memcpy(entry.address.bytes.data(), row.ucLocalAddr, sizeof row.ucLocalAddr);
        if (on_entry(entry)) {
            return true;
        }
    }
    return true;
}

using Best = detail::BestEntry<std::uint32_t>;  // the key: the owner's process id

// The socket on `port` that `rank` puts highest (the first of equals); rank 0 when none ranks
// above 0. Absent when the table cannot be read.
template <typename Rank>
std::optional<Best> best_entry(int port, Rank&& rank) {
    Best best;
    const bool read = for_each_entry([&](const TableEntry& entry) {
        if (entry.port != port) {
            return false;
        }
        return best.offer(rank(entry), entry.pid);
    });
    if (!read) {
        return std::nullopt;
    }
    return best;
}

// The process's executable file name ("Vantorel.exe"), UTF-8; absent when it cannot be asked.
std::optional<std::string> program_name(std::uint32_t pid) {
    const ProcessHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.get() == nullptr) {
        return std::nullopt;
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        auto length = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
            path.resize(length);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= kLongestPath) {
            return std::nullopt;
        }
        path.resize(kLongestPath);
    }
    const auto separator = path.find_last_of(L"\\/");
    const std::wstring_view file =
        std::wstring_view(path).substr(separator == std::wstring::npos ? 0 : separator + 1);
    if (file.empty()) {
        return std::nullopt;
    }
    return detail::narrow(file);
}

// The owner of a socket the table lists under `pid`. Wine lists every socket under 0, which no
// program of Windows has either (the idle process): no owner is named then.
SocketOwner owner_of_pid(std::uint32_t pid) {
    if (pid == 0) {
        return {};
    }
    return SocketOwner{.program = program_name(pid), .pid = pid};
}

}  // namespace

UdpReceiverLook look_for_udp_receiver(const UdpEndpoint& target, const UdpEndpoint& own) {
    const auto search = detail::receiver_search(target, own);
    if (!search) {
        return {};
    }
    try {
        const auto best = best_entry(target.port, [&](const TableEntry& entry) {
            return search->rank(entry.address, entry.port);
        });
        if (!best) {
            return {};
        }
        if (best->rank == 0) {
            return UdpReceiverLook{.kind = UdpReceiverKind::nobody};
        }
        // The owner's pid above the port and the rank, which tells how the socket's address
        // meets the target's: another socket gives another key unless the same process (under
        // wine: any process) binds the same address again.
        const std::uint64_t key = std::uint64_t{best->key} << 32 |
                                  static_cast<std::uint64_t>(target.port) << 16 |
                                  static_cast<std::uint64_t>(best->rank);
        return UdpReceiverLook{.kind = UdpReceiverKind::receiving, .socket_key = key};
    } catch (...) {
        return {};  // no memory for a grown table
    }
}

SocketOwner udp_receiver_owner(const UdpReceiverLook& look) {
    if (look.kind != UdpReceiverKind::receiving) {
        return {};
    }
    try {
        return owner_of_pid(static_cast<std::uint32_t>(look.socket_key >> 32));
    } catch (...) {
        return {};
    }
}

std::optional<SocketOwner> udp_port_holder(const UdpEndpoint& address) {
    if (!detail::is_port(address.port)) {
        return std::nullopt;
    }
    try {
        const auto best = best_entry(address.port, [&](const TableEntry& entry) {
            return detail::conflict_rank(entry.address, address.address);
        });
        if (!best || best->rank == 0) {
            return std::nullopt;
        }
        return owner_of_pid(best->key);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace talo::platform
