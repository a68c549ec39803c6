#include "platform/udp_port_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/udp_table_match.hpp"

namespace talo::platform {

namespace {

using detail::TableAddress;

// One socket of /proc/net/udp or /proc/net/udp6.
struct ProcEntry {
    TableAddress address{};
    std::uint16_t port = 0;
    std::uint64_t inode = 0;
};

struct ProcTable {
    const char* path;
    bool ipv6;
};

constexpr ProcTable kTables[] = {{"/proc/net/udp", false}, {"/proc/net/udp6", true}};

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The next field of a line, fields separated by blanks; the line keeps what follows it.
std::string_view next_field(std::string_view& line) {
    const auto start = std::min(line.find_first_not_of(' '), line.size());
    line.remove_prefix(start);
    const auto length = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, length);
    line.remove_prefix(length);
    return field;
}

template <typename Number>
bool parse_number(std::string_view text, int base, Number& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc{} && stop == end;
}

// "0100007F:2329": the address as eight hex digits per 32-bit word (one word for IPv4, four for
// IPv6), each word as the kernel holds it in memory printed with %08X, then the port in hex.
bool parse_local_address(std::string_view text, bool ipv6, ProcEntry& entry) {
    const std::size_t words = ipv6 ? 4 : 1;
    if (text.size() != words * 8 + 5 || text[words * 8] != ':') {
        return false;
    }
    entry.address.ipv6 = ipv6;
    for (std::size_t word = 0; word < words; ++word) {
        std::uint32_t value = 0;
        if (!parse_number(text.substr(word * 8, 8), 16, value)) {
            return false;
        }
        std::memcpy(entry.address.bytes.data() + word * 4, &value, sizeof value);
    }
    return parse_number(text.substr(words * 8 + 1), 16, entry.port);
}

// One line of a table: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
// uid timeout inode ref pointer drops". False for the heading.
bool parse_line(std::string_view line, bool ipv6, ProcEntry& entry) {
    next_field(line);
    if (!parse_local_address(next_field(line), ipv6, entry)) {
        return false;
    }
    constexpr int kFieldsBeforeInode = 7;
    for (int field = 0; field < kFieldsBeforeInode; ++field) {
        next_field(line);
    }
    return parse_number(next_field(line), 10, entry.inode);
}

enum class TableRead { complete, stopped, failed };

// Hands each socket of a table to `on_entry` until it returns true. The file goes through a
// buffer on the stack, a line at a time. A system without IPv6 has no udp6 table: that one reads
// as empty.
template <typename OnEntry>
TableRead for_each_entry(const ProcTable& table, OnEntry&& on_entry) {
    const Descriptor file(::open(table.path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return table.ipv6 && errno == ENOENT ? TableRead::complete : TableRead::failed;
    }
    char buffer[8192];
    std::size_t held = 0;
    for (bool at_end = false; !at_end;) {
        const ssize_t got = ::read(file.get(), buffer + held, sizeof buffer - held);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return TableRead::failed;
        }
        at_end = got == 0;
        std::string_view rest(buffer, held + static_cast<std::size_t>(got));
        while (!rest.empty()) {
            const auto line_end = rest.find('\n');
            if (line_end == std::string_view::npos && !at_end) {
                break;  // the rest of the line comes with the next read
            }
            ProcEntry entry;
            if (parse_line(rest.substr(0, line_end), table.ipv6, entry) && on_entry(entry)) {
                return TableRead::stopped;
            }
            rest.remove_prefix(std::min(line_end, rest.size() - 1) + 1);
        }
        if (rest.size() == sizeof buffer) {
            return TableRead::failed;  // a line longer than any the kernel writes
        }
        std::memmove(buffer, rest.data(), rest.size());
        held = rest.size();
    }
    return TableRead::complete;
}

using Best = detail::BestEntry<std::uint64_t>;  // the key: the socket's inode

// The socket on `port` that `rank` puts highest (the first of equals); rank 0 when none ranks
// above 0. Absent when a table cannot be read.
template <typename Rank>
std::optional<Best> best_entry(int port, Rank&& rank) {
    Best best;
    for (const ProcTable& table : kTables) {
        const TableRead read = for_each_entry(table, [&](const ProcEntry& entry) {
            if (entry.port != port) {
                return false;
            }
            return best.offer(rank(entry), entry.inode);
        });
        if (read == TableRead::failed) {
            return std::nullopt;
        }
        if (read == TableRead::stopped) {
            break;
        }
    }
    return best;
}

// The name the process gives itself (/proc/<pid>/comm without its line break); absent when it
// cannot be read.
std::optional<std::string> process_name(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/comm", pid);
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    char name[64];
    ssize_t got = 0;
    do {
        got = ::read(file.get(), name, sizeof name);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return std::nullopt;
    }
    std::string_view text(name, static_cast<std::size_t>(got));
    if (text.back() == '\n') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Whether one of the process's descriptors is the socket named `link` ("socket:[<inode>]").
bool holds_socket(const char* pid, std::string_view link) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
    const Directory descriptors(opendir(path));
    if (!descriptors) {
        return false;  // gone, or another user's
    }
    while (const dirent* descriptor = readdir(descriptors.get())) {
        char target[64];
        const ssize_t length =
            readlinkat(dirfd(descriptors.get()), descriptor->d_name, target, sizeof target);
        if (length == static_cast<ssize_t>(link.size()) &&
            std::string_view(target, link.size()) == link) {
            return true;
        }
    }
    return false;
}

// The process that holds the socket with this inode, searched through every /proc/<pid>/fd that
// can be read.
SocketOwner owner_of_socket(std::uint64_t inode) {
    char link[48];
    const int length =
        std::snprintf(link, sizeof link, "socket:[%llu]", static_cast<unsigned long long>(inode));
    const Directory processes(opendir("/proc"));
    if (!processes || length <= 0) {
        return {};
    }
    while (const dirent* process = readdir(processes.get())) {
        const std::string_view name(process->d_name);
        std::uint32_t pid = 0;
        if (!parse_number(name, 10, pid) ||
            !holds_socket(process->d_name,
                          std::string_view(link, static_cast<std::size_t>(length)))) {
            continue;
        }
        return SocketOwner{.program = process_name(process->d_name), .pid = pid};
    }
    return {};
}

}  // namespace

UdpReceiverLook look_for_udp_receiver(const UdpEndpoint& target, const UdpEndpoint& own) {
    const auto search = detail::receiver_search(target, own);
    if (!search) {
        return {};
    }
    const auto best = best_entry(target.port, [&](const ProcEntry& entry) {
        return search->rank(entry.address, entry.port);
    });
    if (!best) {
        return {};
    }
    if (best->rank == 0) {
        return UdpReceiverLook{.kind = UdpReceiverKind::nobody};
    }
    return UdpReceiverLook{.kind = UdpReceiverKind::receiving, .socket_key = best->key};
}

SocketOwner udp_receiver_owner(const UdpReceiverLook& look) {
    if (look.kind != UdpReceiverKind::receiving) {
        return {};
    }
    try {
        return owner_of_socket(look.socket_key);
    } catch (...) {
        return {};  // no memory for the name
    }
}

std::optional<SocketOwner> udp_port_holder(const UdpEndpoint& address) {
    if (!detail::is_port(address.port)) {
        return std::nullopt;
    }
    const auto best = best_entry(address.port, [&](const ProcEntry& entry) {
        return detail::conflict_rank(entry.address, address.address);
    });
    if (!best || best->rank == 0) {
        return std::nullopt;
    }
    try {
        return owner_of_socket(best->key);
    } catch (...) {
        return SocketOwner{};
    }
}

}  // namespace talo::platform
