// Heap allocations on the pump's busy path, per relayed frame in each direction: the real pump
// with the in-memory module behind it and loopback UDP in front, after a warm-up.
//
// Every operator new is counted while a pass of the pump runs (its service call and the
// per-pass look of the rate line, which is not due); what the bench does around the passes (the
// host's sends and reads, filling the module's queue, emptying its list of sent frames) is not.
// The module's list of sent frames keeps the room of the warm-up, so the module allocates
// nothing either. Exits with 1 when any allocation was counted.
//
//     talo_pump_allocations [ROUNDS]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bridge/pump.hpp"
#include "pump_loopback.hpp"
#include "support/anopt_frames.hpp"
#include "support/memory_module.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (size == 0) {
        size = 1;
    }
    void* memory =
        alignment <= alignof(std::max_align_t)
            ? std::malloc(size)
            : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace talo {
namespace {

constexpr int kWarmUpRounds = 20;
constexpr int kDatagramsPerRound = 64;

// The allocations of the calls `pass` makes, and nothing else.
template <typename Pass>
std::uint64_t counted(Pass&& pass) {
    const std::uint64_t before = allocations.load();
    counting.store(true);
    pass();
    counting.store(false);
    return allocations.load() - before;
}

// A pass as the run makes it: the service call, then the look whether the rate line is due
// (it is not: its second starts with each round).
template <typename Service>
void pass(detail::BridgePump& pump, Service&& service) {
    while (service()) {
    }
    pump.log_periodic_stats(detail::MonotonicClock::now());
}

struct Count {
    std::uint64_t allocations = 0;
    std::uint64_t can_frames = 0;
    std::uint64_t datagrams = 0;
};

void report(const std::string& what, const Count& count) {
    std::printf(
        "%s: %llu allocations in %llu CAN frames and %llu datagrams: %.4f per CAN frame, "
        "%.4f per datagram\n",
        what.c_str(), static_cast<unsigned long long>(count.allocations),
        static_cast<unsigned long long>(count.can_frames),
        static_cast<unsigned long long>(count.datagrams),
        static_cast<double>(count.allocations) / static_cast<double>(count.can_frames),
        static_cast<double>(count.allocations) / static_cast<double>(count.datagrams));
}

// Host datagrams of `length` bytes, each cut into CAN FD frames towards the module.
Count udp_to_can(std::size_t length, int rounds) {
    bench::PumpLoopback loop;
    auto pump = loop.pump();
    const Bytes datagram(length, 0x5A);
    const auto target = loop.bridge.local_address();
    Count count;
    for (int round = -kWarmUpRounds; round < rounds; ++round) {
        for (int i = 0; i < kDatagramsPerRound; ++i) {
            loop.host.send_to(datagram, target);
        }
        pump.restart_after_gap();
        const auto before = pump.stats();
        const auto taken = counted([&] { pass(pump, [&] { return pump.service_udp(); }); });
        if (pump.stats().udp_rx_packets - before.udp_rx_packets != kDatagramsPerRound) {
            std::fprintf(stderr, "the pump took %llu of %d datagrams\n",
                         static_cast<unsigned long long>(pump.stats().udp_rx_packets -
                                                         before.udp_rx_packets),
                         kDatagramsPerRound);
            std::exit(2);
        }
        loop.module.clear_sent();
        if (round >= 0) {
            count.allocations += taken;
            count.can_frames += pump.stats().can_tx_frames - before.can_tx_frames;
            count.datagrams += pump.stats().udp_rx_packets - before.udp_rx_packets;
        }
    }
    return count;
}

// The module streams ANO PT V8 frames of 8..57 bytes across 64-byte CAN FD frames; each frame
// goes to the host as one datagram.
Count can_to_udp(int rounds) {
    bench::PumpLoopback loop;
    auto pump = loop.pump();
    Bytes stream;
    for (int i = 0; i < kDatagramsPerRound; ++i) {
        const auto frame = testing::anopt_frame(0xF1, Bytes(static_cast<std::size_t>(i % 50), 7));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Count count;
    for (int round = -kWarmUpRounds; round < rounds; ++round) {
        loop.module.push_stream(stream, 64);
        pump.restart_after_gap();
        const auto before = pump.stats();
        const auto taken = counted([&] { pass(pump, [&] { return pump.service_can(); }); });
        loop.drain_host();
        if (pump.stats().anopt_frames_to_udp - before.anopt_frames_to_udp != kDatagramsPerRound) {
            std::fprintf(stderr, "the pump sent %llu of %d frames\n",
                         static_cast<unsigned long long>(pump.stats().anopt_frames_to_udp -
                                                         before.anopt_frames_to_udp),
                         kDatagramsPerRound);
            std::exit(2);
        }
        if (round >= 0) {
            count.allocations += taken;
            count.can_frames += pump.stats().can_rx_frames - before.can_rx_frames;
            count.datagrams += pump.stats().udp_tx_packets - before.udp_tx_packets;
        }
    }
    return count;
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::uint64_t total = 0;
    for (const std::size_t length : {16U, 100U, 1024U}) {
        const auto count = talo::udp_to_can(length, rounds);
        talo::report("UDP→CAN, " + std::to_string(length) + "-byte datagrams", count);
        total += count.allocations;
    }
    const auto count = talo::can_to_udp(rounds);
    talo::report("CAN→UDP, 64-byte CAN frames", count);
    total += count.allocations;
    return total == 0 ? 0 : 1;
}
