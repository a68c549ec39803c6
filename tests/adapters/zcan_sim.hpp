/*
 * Lets the adapter tests drive a simulated CAN box through the same loaded library that the
 * adapters call. VirtualBox takes a VendorBox as its test parameter, loads that vendor's library,
 * binds a SimControl to it and builds the matching adapter. A test then scripts the box through
 * sim_, acts through adapter_, and reads the result from the box's log, its transmitted frames or
 * the text of a caught error. The box's state lives in the library rather than in the fixture,
 * which is why SetUp resets it before each test.
 */
#pragma once

// The virtual ZCAN box for the tests: its control functions, looked up in the library instance
// the adapters load, both vendors' boxes, and a fixture that runs a test on each.

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/cx_adapter.hpp"
#include "adapters/zcan_adapter.hpp"
#include "adapters/zcan_library.hpp"
#include "adapters/zlg_adapter.hpp"
#include "platform/process_info.hpp"
#include "sim/zcan_sim_control.h"
#include "transport/errors.hpp"

namespace talo::testing {

// The box's control functions, looked up in the library instance the adapters use.
struct SimControl {
    // Keeps a reference, so the library must outlive this object. The function pointers below are
    // looked up during construction, and a missing symbol therefore throws here rather than at the
    // first use.
    explicit SimControl(const zcan::ZcanLibrary& dll) : dll_(dll) {}

    // Function is not checked against the symbol found, so a wrong type would compile and fail
    // only when called. Callers take it with decltype from the control header's own declaration,
    // which keeps name and signature together.
    template <typename Function>
    Function get(const char* name) const {
        void* symbol = dll_.library->symbol(name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("virtual box lacks ") + name);
        }
        return std::bit_cast<Function>(symbol);
    }

    // Every call of `function` ("" = all), one line each.
    std::string log(const char* function = "") const {
        const auto call_log = get<decltype(&talo_sim_call_log)>("talo_sim_call_log");
        // The call with a null buffer of size 0 only asks for the length. The second call fills
        // the string, and the extra byte in its size is for the terminator, which lands on the one
        // std::string already keeps.
        std::string text(call_log(function, nullptr, 0), '\0');
        call_log(function, text.data(), text.size() + 1);
        return text;
    }

    std::vector<talo_sim_frame> transmitted() const {
        const auto count = get<decltype(&talo_sim_transmitted_count)>("talo_sim_transmitted_count");
        const auto read = get<decltype(&talo_sim_transmitted)>("talo_sim_transmitted");
        // The count is read once, so a frame sent while the copy runs is left out of the result.
        std::vector<talo_sim_frame> frames(count());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            read(i, &frames[i]);
        }
        return frames;
    }

    bool nothing_open() const { return open_devices() == 0 && open_channels() == 0; }

    // Must stay the first data member: members are initialised in declaration order, and each
    // lookup below reads dll_ through get().
    const zcan::ZcanLibrary& dll_;
    // decltype(reset) names the member being declared, which is allowed because decltype does not
    // evaluate it. The pointer type is thus written once, and the same pattern serves the members
    // that follow.
    decltype(&talo_sim_reset) reset = get<decltype(reset)>("talo_sim_reset");
    decltype(&talo_sim_set_result) set_result = get<decltype(set_result)>("talo_sim_set_result");
    decltype(&talo_sim_set_result_for) set_result_for =
        get<decltype(set_result_for)>("talo_sim_set_result_for");
    decltype(&talo_sim_set_result_times) set_result_times =
        get<decltype(set_result_times)>("talo_sim_set_result_times");
    decltype(&talo_sim_accept_transmit_after) accept_transmit_after =
        get<decltype(accept_transmit_after)>("talo_sim_accept_transmit_after");
    decltype(&talo_sim_limit_transmit) limit_transmit =
        get<decltype(limit_transmit)>("talo_sim_limit_transmit");
    decltype(&talo_sim_set_last_error) set_last_error =
        get<decltype(set_last_error)>("talo_sim_set_last_error");
    decltype(&talo_sim_set_can_num) set_can_num =
        get<decltype(set_can_num)>("talo_sim_set_can_num");
    decltype(&talo_sim_set_channel_error) set_channel_error =
        get<decltype(set_channel_error)>("talo_sim_set_channel_error");
    decltype(&talo_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(set_telemetry_hz)>("talo_sim_set_telemetry_hz");
    decltype(&talo_sim_unplug) unplug = get<decltype(unplug)>("talo_sim_unplug");
    decltype(&talo_sim_set_bus_state) set_bus_state =
        get<decltype(set_bus_state)>("talo_sim_set_bus_state");
    decltype(&talo_sim_set_nobody_on_bus) set_nobody_on_bus =
        get<decltype(set_nobody_on_bus)>("talo_sim_set_nobody_on_bus");
    decltype(&talo_sim_set_module_id) set_module_id =
        get<decltype(set_module_id)>("talo_sim_set_module_id");
    decltype(&talo_sim_queue_receive) queue_receive =
        get<decltype(queue_receive)>("talo_sim_queue_receive");
    decltype(&talo_sim_open_devices) open_devices =
        get<decltype(open_devices)>("talo_sim_open_devices");
    decltype(&talo_sim_open_channels) open_channels =
        get<decltype(open_channels)>("talo_sim_open_channels");
    decltype(&talo_sim_call_count) call_count = get<decltype(call_count)>("talo_sim_call_count");
    decltype(&talo_sim_clear_logs) clear_logs = get<decltype(clear_logs)>("talo_sim_clear_logs");
};

// What differs between the vendors' boxes, as test parameter data. It holds plain pointers only,
// so copies are cheap and refer to the same vendor object, which is_zlg() relies on when it
// compares addresses.
struct VendorBox {
    const char* name;
    const zcan::ZcanVendor* vendor;
    // A plain function pointer, so only lambdas without captures can be stored here.
    std::unique_ptr<zcan::ZcanAdapter> (*make)();
    const char* dir;
    const char* serial;
};

inline const VendorBox kZlgBox{
    "Zlg", &zcan::kZlg,
    []() -> std::unique_ptr<zcan::ZcanAdapter> { return std::make_unique<ZlgAdapter>(); },
    TALO_SIM_ZLG_DIR, "SIMZLG00000001"};
inline const VendorBox kCxBox{
    "Cx", &zcan::kChuangxin,
    []() -> std::unique_ptr<zcan::ZcanAdapter> { return std::make_unique<CxAdapter>(); },
    TALO_SIM_CX_DIR, "SIMCX000000001"};

// GoogleTest finds this by argument-dependent lookup and prints the short name for the parameter,
// not the raw bytes of the struct.
inline void PrintTo(const VendorBox& box, std::ostream* out) {
    *out << box.name;
}

inline std::filesystem::path sim_dir(const VendorBox& box) {
    return platform::path_from_utf8(box.dir);
}

// A record for a receive queue, its payload 1, 2, 3, ... (all 64 bytes filled).
inline talo_sim_frame rx_record(unsigned channel, unsigned can_id, unsigned len = 4,
                                unsigned char flags = 0, unsigned long long timestamp_us = 0) {
    talo_sim_frame frame{};
    frame.channel = channel;
    frame.can_id = can_id;
    // The length is narrowed to one byte and not checked against the 64 payload bytes, so a value
    // of 256 would become 0. The payload is filled whatever the length is.
    frame.len = static_cast<unsigned char>(len);
    frame.flags = flags;
    for (unsigned i = 0; i < 64; ++i) {
        frame.data[i] = static_cast<unsigned char>(i + 1);
    }
    frame.timestamp_us = timestamp_us;
    return frame;
}

// Turns the expected exception into its text so that a test can compare it with one EXPECT_EQ. If
// nothing is thrown, the fixed text returned makes that comparison fail readably; an exception of
// another type passes through to the test.
inline std::string open_failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const AdapterOpenError& error) {
        return error.what();
    }
    return "no AdapterOpenError";
}

// Open errors are caught first and get a prefix, so a test can tell them from other transport
// errors even when the message is the same.
inline std::string transport_failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const AdapterOpenError& error) {
        return std::string("AdapterOpenError: ") + error.what();
    } catch (const TransportError& error) {
        return error.what();
    }
    return "no TransportError";
}

class VirtualBox : public ::testing::TestWithParam<VendorBox> {
protected:
    void SetUp() override {
        // The members are built before SetUp runs, so the control pointers are already valid here.
        sim_.reset();
        sim_.set_telemetry_hz(0);
    }

    BusConfig config(const char* channel = "USBCANFD_200U:0:0") const {
        BusConfig bus{.adapter = box_.name, .channel = channel};
        // lib_dir is a pointer to a member of BusConfig, so each vendor names the field that takes
        // its library directory. The arrow binds tighter than ".*", so the vendor's pointer is
        // read first and then applied to bus.
        bus.*box_.vendor->lib_dir = sim_dir(box_);
        return bus;
    }
    std::string word() const { return std::string(box_.vendor->word); }
    bool is_zlg() const { return box_.vendor == &zcan::kZlg; }

    // Opens with the default configuration and forgets the calls the open made.
    void open_quietly(const char* channel = "USBCANFD_200U:0:0") {
        // The log is cleared only if the open succeeds; a failed open throws out of here and
        // leaves its calls in the log.
        adapter_->open(config(channel));
        sim_.clear_logs();
    }

    // The order of these four members matters: box_ picks the library, sim_ looks its functions up
    // in dll_, and the adapter comes last. Destruction runs backwards, so the adapter goes while
    // sim_ and box_ still exist.
    const VendorBox& box_ = GetParam();
    const zcan::ZcanLibrary& dll_ = zcan::load_zcan_library(*box_.vendor, sim_dir(box_));
    SimControl sim_{dll_};
    std::unique_ptr<zcan::ZcanAdapter> adapter_ = box_.make();
};

}  // namespace talo::testing
