/*
 * Loads each built library at run time and drives it through its exported functions, so the tests
 * cross the same binary boundary as a real caller. Box resolves the exports into function
 * pointers, the record helpers write and read little-endian bytes at fixed offsets, and the
 * fixture combines them into steps such as opening a channel, sending and draining. The loaded
 * boxes last for the whole process and are shared by the tests, so the fixture cleans the
 * environment and the box before and after each one. Channel steps must run in order: open the
 * device, initialise the channel, start it, then send or receive.
 */
#pragma once

// The virtual box as its tests drive it: both built libraries loaded like the vendors' ones, their
// exported functions called with raw records, and a fixture that starts each test on a clean box.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.hpp"
#include "zcan_sim_control.h"

namespace talo::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The sizes are written out as numbers instead of taken with sizeof, so the tests hold the layout
// to fixed values; they equal the sizes asserted in zcan_records.hpp.
inline constexpr std::size_t kTransmitRecordSize = 76;
inline constexpr std::size_t kReceiveRecordSize = 80;
inline constexpr std::size_t kDeviceInfoSize = 80;
inline constexpr std::uint32_t kDeviceType = 41;
inline constexpr std::uint8_t kBrs = 0x01;
inline constexpr std::uint8_t kEcho = 0x20;

// `file` is what gets loaded, and `zlg` selects between the two shared boxes in box_for.
struct Build {
    const char* name;
    const char* file;
    bool zlg;
};
inline const Build kZlgBuild{"zlg", TALO_SIM_ZLG_FILE, true};
inline const Build kCxBuild{"cx", TALO_SIM_CX_FILE, false};

// One loaded box: its driver functions, with raw record pointers, and its control functions.
class Box {
public:
    explicit Box(const Build& build) : library_(talo::sim::testing::load_library(build.file)) {}

    // F is a function type, not a pointer type. A missing export throws with its name, and since
    // the members below are initialised through this method, building a Box fails at once instead
    // of leaving a null pointer to be called later.
    template <class F>
    F* get(const char* name) const {
        void* symbol = find_symbol(library_, name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("missing export ") + name);
        }
        return reinterpret_cast<F*>(symbol);
    }
    // Asks without throwing, for a test that wants to know whether a name is there.
    bool exports(const char* name) const { return find_symbol(library_, name) != nullptr; }

private:
    // Must stay declared before the function pointers: members are initialised in declaration
    // order, and each pointer's initialiser looks its name up in this handle.
    void* library_;

public:
    // The record arguments of the driver functions are plain void pointers, so a test can pass any
    // bytes, including ones that no typed record would hold.
    void* (*open_device)(std::uint32_t, std::uint32_t, std::uint32_t) =
        get<void*(std::uint32_t, std::uint32_t, std::uint32_t)>("ZCAN_OpenDevice");
    std::uint32_t (*close_device)(void*) = get<std::uint32_t(void*)>("ZCAN_CloseDevice");
    std::uint32_t (*device_info)(void*,
                                 void*) = get<std::uint32_t(void*, void*)>("ZCAN_GetDeviceInf");
    std::uint32_t (*is_online)(void*) = get<std::uint32_t(void*)>("ZCAN_IsDeviceOnLine");
    void* (*init_can)(void*, std::uint32_t,
                      const void*) = get<void*(void*, std::uint32_t, const void*)>("ZCAN_InitCAN");
    std::uint32_t (*start_can)(void*) = get<std::uint32_t(void*)>("ZCAN_StartCAN");
    std::uint32_t (*reset_can)(void*) = get<std::uint32_t(void*)>("ZCAN_ResetCAN");
    std::uint32_t (*clear_buffer)(void*) = get<std::uint32_t(void*)>("ZCAN_ClearBuffer");
    std::uint32_t (*transmit)(void*, const void*, std::uint32_t) =
        get<std::uint32_t(void*, const void*, std::uint32_t)>("ZCAN_TransmitFD");
    std::uint32_t (*receive)(void*, void*, std::uint32_t, std::int32_t) =
        get<std::uint32_t(void*, void*, std::uint32_t, std::int32_t)>("ZCAN_ReceiveFD");
    std::uint32_t (*read_channel_error)(void*, void*) =
        get<std::uint32_t(void*, void*)>("ZCAN_ReadChannelErrInfo");
    std::uint32_t (*read_channel_status)(void*, void*) =
        get<std::uint32_t(void*, void*)>("ZCAN_ReadChannelStatus");

    // The control functions take their types from the control header, so a changed signature there
    // carries over to these pointers. decltype does not evaluate its operand, so the tests need
    // not link against the functions themselves.
    decltype(&talo_sim_reset) reset = get<decltype(talo_sim_reset)>("talo_sim_reset");
    decltype(&talo_sim_set_result) set_result =
        get<decltype(talo_sim_set_result)>("talo_sim_set_result");
    decltype(&talo_sim_set_result_for) set_result_for =
        get<decltype(talo_sim_set_result_for)>("talo_sim_set_result_for");
    decltype(&talo_sim_set_result_times) set_result_times =
        get<decltype(talo_sim_set_result_times)>("talo_sim_set_result_times");
    decltype(&talo_sim_accept_transmit_after) accept_transmit_after =
        get<decltype(talo_sim_accept_transmit_after)>("talo_sim_accept_transmit_after");
    decltype(&talo_sim_limit_transmit) limit_transmit =
        get<decltype(talo_sim_limit_transmit)>("talo_sim_limit_transmit");
    decltype(&talo_sim_clear_results) clear_results =
        get<decltype(talo_sim_clear_results)>("talo_sim_clear_results");
    decltype(&talo_sim_set_last_error) set_last_error =
        get<decltype(talo_sim_set_last_error)>("talo_sim_set_last_error");
    decltype(&talo_sim_set_can_num) set_can_num =
        get<decltype(talo_sim_set_can_num)>("talo_sim_set_can_num");
    decltype(&talo_sim_set_serial) set_serial =
        get<decltype(talo_sim_set_serial)>("talo_sim_set_serial");
    decltype(&talo_sim_set_driver_version) set_driver_version =
        get<decltype(talo_sim_set_driver_version)>("talo_sim_set_driver_version");
    decltype(&talo_sim_set_handshake) set_handshake =
        get<decltype(talo_sim_set_handshake)>("talo_sim_set_handshake");
    decltype(&talo_sim_set_module_id) set_module_id =
        get<decltype(talo_sim_set_module_id)>("talo_sim_set_module_id");
    decltype(&talo_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(talo_sim_set_telemetry_hz)>("talo_sim_set_telemetry_hz");
    decltype(&talo_sim_unplug) unplug = get<decltype(talo_sim_unplug)>("talo_sim_unplug");
    decltype(&talo_sim_replug) replug = get<decltype(talo_sim_replug)>("talo_sim_replug");
    decltype(&talo_sim_unplug_for) unplug_for =
        get<decltype(talo_sim_unplug_for)>("talo_sim_unplug_for");
    decltype(&talo_sim_set_channel_error) set_channel_error =
        get<decltype(talo_sim_set_channel_error)>("talo_sim_set_channel_error");
    decltype(&talo_sim_set_bus_off) set_bus_off =
        get<decltype(talo_sim_set_bus_off)>("talo_sim_set_bus_off");
    decltype(&talo_sim_set_bus_state) set_bus_state =
        get<decltype(talo_sim_set_bus_state)>("talo_sim_set_bus_state");
    decltype(&talo_sim_set_nobody_on_bus) set_nobody_on_bus =
        get<decltype(talo_sim_set_nobody_on_bus)>("talo_sim_set_nobody_on_bus");
    decltype(&talo_sim_set_module_ready_after) set_module_ready_after =
        get<decltype(talo_sim_set_module_ready_after)>("talo_sim_set_module_ready_after");
    decltype(&talo_sim_power_cycle) power_cycle =
        get<decltype(talo_sim_power_cycle)>("talo_sim_power_cycle");
    decltype(&talo_sim_module_on_canfd) module_on_canfd =
        get<decltype(talo_sim_module_on_canfd)>("talo_sim_module_on_canfd");
    decltype(&talo_sim_queue_receive) queue_receive =
        get<decltype(talo_sim_queue_receive)>("talo_sim_queue_receive");
    decltype(&talo_sim_open_devices) open_devices =
        get<decltype(talo_sim_open_devices)>("talo_sim_open_devices");
    decltype(&talo_sim_open_channels) open_channels =
        get<decltype(talo_sim_open_channels)>("talo_sim_open_channels");
    decltype(&talo_sim_call_count) call_count =
        get<decltype(talo_sim_call_count)>("talo_sim_call_count");
    decltype(&talo_sim_call_log) call_log_into =
        get<decltype(talo_sim_call_log)>("talo_sim_call_log");
    decltype(&talo_sim_transmitted_count) transmitted_count =
        get<decltype(talo_sim_transmitted_count)>("talo_sim_transmitted_count");
    decltype(&talo_sim_transmitted) transmitted =
        get<decltype(talo_sim_transmitted)>("talo_sim_transmitted");

    // Asks twice: the first call, with no buffer, yields the length, and the second fills the
    // string. The extra 1 makes room for the terminating zero, which lands on the string's own
    // terminator: a log of 10 characters is fetched with a size of 11.
    std::string call_log(const char* function = nullptr) const {
        std::string text(call_log_into(function, nullptr, 0), '\0');
        call_log_into(function, text.data(), text.size() + 1);
        return text;
    }
};

// Both libraries are loaded on the first call, whichever build is asked for, so a failure to load
// either one shows up in tests of both. Later calls return the same objects with whatever state
// they hold.
inline Box& box_for(const Build& build) {
    static Box zlg(kZlgBuild);
    static Box cx(kCxBuild);
    return build.zlg ? zlg : cx;
}

// ---- raw records ----------------------------------------------------------------------------

inline void put_u32(std::uint8_t* at, std::uint32_t value) {
    // Lowest byte first, whatever the host's byte order: 0x791 is stored as 91 07 00 00.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Walks from the last byte down, shifting each earlier one in below: 91 07 00 00 gives 0, 0, 7 and
// then 0x791. `size` may be at most 8, the width of the result.
inline std::uint64_t get_le(const std::uint8_t* at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// The length byte takes the payload's size as it is, while at most 64 bytes are copied. A payload
// of 65 bytes thus gives a record that claims 65 and carries 64, which lets a test send a bad
// length.
inline Bytes transmit_record(std::uint32_t can_id, const Bytes& payload, std::uint8_t flags = kBrs,
                             std::uint32_t transmit_type = 0) {
    Bytes record(kTransmitRecordSize, 0);
    put_u32(&record[0], can_id);
    record[4] = static_cast<std::uint8_t>(payload.size());
    record[5] = flags;
    // The data area runs from byte 8 to 71; without the limit a longer payload would run into
    // transmit_type at 72.
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 64), record.begin() + 8);
    put_u32(&record[72], transmit_type);
    return record;
}

struct Received {
    std::uint32_t can_id = 0;
    std::uint8_t len = 0;
    std::uint8_t flags = 0;
    Bytes data;
    std::uint64_t timestamp = 0;
};

// Reads one record of 80 bytes. `len` keeps the value found in the record, but the data is cut at
// 64 bytes, so a wrong length can be seen by the test without reading into the timestamp.
inline Received parse_received(const std::uint8_t* record) {
    Received frame;
    frame.can_id = static_cast<std::uint32_t>(get_le(record, 4));
    frame.len = record[4];
    frame.flags = record[5];
    frame.data.assign(record + 8, record + 8 + std::min<std::size_t>(frame.len, 64));
    frame.timestamp = get_le(record + 72, 8);
    return frame;
}

// The whole text of a file.
inline std::string read_file(const std::filesystem::path& path) {
    const std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- fixture --------------------------------------------------------------------------------

inline const char* const kEnvironment[] = {"TALO_SIM_MODULE_ID",
                                           "TALO_SIM_HANDSHAKE",
                                           "TALO_SIM_TELEMETRY_HZ",
                                           "TALO_SIM_CAN_NUM",
                                           "TALO_SIM_UNPLUG_AFTER_MS",
                                           "TALO_SIM_AWAY_MS",
                                           "TALO_SIM_BUS_OFF_AFTER_MS",
                                           "TALO_SIM_MODULE_READY_AFTER_MS",
                                           "TALO_SIM_CALL_LOG_FILE",
                                           "TALO_SIM_NOBODY_ON_BUS",
                                           "TALO_SIM_POWER_CYCLE_AFTER_MS",
                                           "TALO_SIM_CALL_US",
                                           "TALO_SIM_BUS_TIMING",
                                           "TALO_SIM_TX_QUEUE_FRAMES",
                                           "TALO_SIM_BUS_LOG_FILE",
                                           "TALO_SIM_BOXES",
                                           "TALO_SIM_LENIENT_OPEN"};

// The same bit as kErrorBusOff in zcan_records.hpp, to be tested against what channel_error
// returns.
inline constexpr std::uint32_t kBusOffBit = 0x20;

// Polls `condition` until it holds, for at most ten seconds; whether it came to hold.
template <class Condition>
bool eventually(Condition condition) {
    // The condition is tried before any sleep, so one that already holds costs no time, and it is
    // tried again after the last sleep before giving up. The steady clock keeps the limit
    // independent of changes to the system time.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The fixture object is new for each test but the box behind it is not, so state that must not
// leak into the next test has to be covered by clean().
class BoxTest : public ::testing::Test {
protected:
    explicit BoxTest(const Build& build) : build_(build), box_(box_for(build)) {}

    // Cleaning first removes settings inherited from the shell that started the tests; cleaning
    // afterwards leaves nothing behind, even when the test failed halfway.
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    // The variables come before the reset, so that nothing the box reads while resetting, or
    // later, stems from the previous test. A new TALO_SIM variable has to be added to kEnvironment
    // to be covered.
    void clean() {
        for (const char* name : kEnvironment) {
            talo::sim::testing::set_environment(name, nullptr);
        }
        box_.reset();
    }

    void* open_device() {
        void* device = box_.open_device(kDeviceType, 0, 0);
        EXPECT_NE(device, nullptr);
        return device;
    }

    // The 32 bytes are one ZCAN_CHANNEL_INIT_CONFIG with can_type in the first four and the rest
    // zero. The result is not checked here, so a test can also use this for a channel that should
    // be refused.
    void* init_channel(void* device, std::uint32_t channel) {
        std::uint8_t config[32] = {};
        put_u32(config, 1);  // CAN FD
        return box_.init_can(device, channel, config);
    }

    // Device 0, channel 0, started.
    void* open_channel() {
        void* channel = init_channel(open_device(), 0);
        EXPECT_NE(channel, nullptr);
        EXPECT_EQ(box_.start_can(channel), 1U);
        return channel;
    }

    // ASSERT_EQ leaves only this function, not the test that called it, so a test continues after
    // a refused frame with the failure recorded.
    void send(void* channel, std::uint32_t can_id, const Bytes& payload,
              std::uint8_t flags = kBrs) {
        const auto record = transmit_record(can_id, payload, flags);
        ASSERT_EQ(box_.transmit(channel, record.data(), 1), 1U);
    }

    // The result is limited to `capacity` before parsing, because a test can make the call return
    // a number of its own choosing. With the default of 8 the buffer has 640 bytes, and a result
    // of 9 still parses only 8 records.
    std::vector<Received> receive(void* channel, std::int32_t wait_ms, std::uint32_t capacity = 8) {
        std::vector<std::uint8_t> raw(capacity * kReceiveRecordSize);
        const auto count = box_.receive(channel, raw.data(), capacity, wait_ms);
        std::vector<Received> frames;
        for (std::uint32_t i = 0; i < std::min(count, capacity); ++i) {
            frames.push_back(parse_received(&raw[i * kReceiveRecordSize]));
        }
        return frames;
    }

    // Takes batches without waiting until one comes back empty: 20 queued records take four calls,
    // yielding 8, 8, 4 and 0. Frames that arrive after the empty batch stay in the queue.
    std::vector<Received> drain(void* channel) {
        std::vector<Received> all;
        for (auto got = receive(channel, 0); !got.empty(); got = receive(channel, 0)) {
            all.insert(all.end(), got.begin(), got.end());
        }
        return all;
    }

    // error_code of ZCAN_ReadChannelErrInfo, read from the raw record.
    std::uint32_t channel_error(void* channel) {
        // Filled with 0xEE so that an error code the call failed to write reads as 0xEEEEEEEE and
        // cannot pass for zero, which would mean no error.
        Bytes info(8, 0xEE);
        EXPECT_EQ(box_.read_channel_error(channel, info.data()), 1U);
        return static_cast<std::uint32_t>(get_le(info.data(), 4));
    }

    // Sends a handshake to CAN FD for module 1 and takes what comes back at once.
    std::vector<Received> knock(void* channel) {
        // Nothing here checks the answer, so this also serves tests in which the module should
        // stay silent and the result is empty.
        send(channel, 0x791, {0xAB, 0x01, 0x01, 0xFB});
        return drain(channel);
    }

    // The module switched to CAN FD, its answer taken out of the queue.
    void* paired_channel() {
        // Asks for a single record, so anything queued behind the answer is left for the test. If
        // no answer came, at(0) throws and ends the test instead of reading past the end.
        void* channel = open_channel();
        send(channel, 0x791, {0xAB, 0x01, 0x01, 0xFB});
        const auto answer = receive(channel, 0, 1);
        EXPECT_EQ(answer.size(), 1U);
        EXPECT_EQ(answer.at(0).data, (Bytes{0xAB, 0x81, 0x01, 0xFB}));
        return channel;
    }

    // Both are references: the build must outlive the fixture, and the box is the shared object
    // from box_for, which the fixture does not own.
    const Build& build_;
    Box& box_;
};

// Runs each TEST_P once for every build the suite is instantiated with; GoogleTest sets the
// parameter before it constructs the fixture, so GetParam() can be used here.
class EachBuild : public BoxTest, public ::testing::WithParamInterface<Build> {
protected:
    EachBuild() : BoxTest(GetParam()) {}
};
// For tests that apply to this one build only, written with TEST_F.
class ZlgBox : public BoxTest {
protected:
    ZlgBox() : BoxTest(kZlgBuild) {}
};

class CxBox : public BoxTest {
protected:
    CxBox() : BoxTest(kCxBuild) {}
};

}  // namespace talo::sim::testing
