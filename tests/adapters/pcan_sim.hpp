/*
 * Looks up the virtual library's control functions by name at run time and wraps them so that a
 * test can queue incoming messages, force call results and read back what was sent. The loaded
 * library belongs to the process, so its state outlives a PcanSim object and is shared between
 * tests until reset is called. A PcanSim has to exist before the adapter it serves, because it
 * sets the environment variable that leads the adapter to the same file. The fixture keeps that
 * order and resets the library around its tests.
 */
#pragma once

// The virtual PCAN-Basic for the tests: its control functions, looked up in the same library
// file the adapter loads (TALO_CANFD_PCAN_LIB points the adapter at it), so both see one state,
// and a fixture with an adapter on it.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/adapter_test_support.hpp"
#include "adapters/pcan_adapter.hpp"
#include "models/bus_config.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/process_info.hpp"
#include "sim/pcan/pcan_sim_control.h"
#include "transport/errors.hpp"

namespace talo::testing {

// The control functions take these handle numbers, while config() takes the channel's name; a test
// that moves to another channel has to change both.
inline constexpr unsigned short kUsbBus1 = 0x51;
inline constexpr unsigned short kUsbBus2 = 0x52;

class PcanSim {
public:
    // Function must be a pointer type as wide as void*, or bit_cast does not compile. The
    // signature itself is not checked, so callers take the type from the prototype in the control
    // header.
    template <typename Function>
    Function get(const char* name) const {
        void* symbol = file().symbol(name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("virtual PCAN-Basic lacks ") + name);
        }
        return std::bit_cast<Function>(symbol);
    }

    static BusConfig config(const char* channel = "PCAN_USBBUS1") {
        return BusConfig{.adapter = "pcan", .channel = channel};
    }

    // Asks twice: the first call, with no buffer, gives the length, and the second fills the text.
    // The size passed is one more than the length to leave room for the terminator, which lands on
    // the string's own closing null.
    std::string last_bitrate() const {
        std::string text(last_bitrate_(nullptr, 0), '\0');
        last_bitrate_(text.data(), text.size() + 1);
        return text;
    }

    // A copy of what was sent up to now: the count is read once, so messages sent later are not in
    // it.
    std::vector<talo_pcan_sim_message> transmitted() const {
        std::vector<talo_pcan_sim_message> messages(transmitted_count_());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            transmitted_(i, &messages[i]);
        }
        return messages;
    }

    // A message from the bus on PCAN_USBBUS1 with payload bytes 1, 2, 3, ...
    bool arrive(unsigned id, unsigned char msgtype, unsigned char dlc,
                unsigned long long timestamp_us = 0, unsigned short channel = kUsbBus1) const {
        talo_pcan_sim_message message{};
        message.channel = channel;
        message.id = id;
        message.msgtype = msgtype;
        message.dlc = dlc;
        // Fills the whole array whatever dlc says, so data[0] is 1 and data[63] is 64. With dlc 4
        // the first four bytes are 1, 2, 3, 4.
        for (unsigned i = 0; i < 64; ++i) {
            message.data[i] = static_cast<unsigned char>(i + 1);
        }
        message.timestamp_us = timestamp_us;
        return queue_receive(&message) == 1;
    }

    void fail(const char* function, unsigned status, unsigned times = 0,
              int parameter = TALO_PCAN_SIM_ANY_PARAMETER) const {
        // The order differs from fail's own: parameter comes before status. The arguments are all
        // integers, so a swap would still compile.
        set_result(function, parameter, status, times);
    }

private:
    static const platform::DynamicLibrary& file() {
        // Static, so the file is loaded once, at the first lookup, and the handle is kept to the
        // end of the process; the pointers taken from it stay valid from one PcanSim to the next.
        static const auto library =
            platform::DynamicLibrary::load(platform::path_from_utf8(TALO_SIM_PCAN_FILE));
        return *library;
    }

    // decltype only names the prototype and makes no call, so the address comes from the loaded
    // file alone. A name the library lacks makes the constructor throw, before any test body runs.
    decltype(&talo_pcan_sim_last_bitrate) last_bitrate_ =
        get<decltype(last_bitrate_)>("talo_pcan_sim_last_bitrate");
    decltype(&talo_pcan_sim_transmitted_count) transmitted_count_ =
        get<decltype(transmitted_count_)>("talo_pcan_sim_transmitted_count");
    decltype(&talo_pcan_sim_transmitted) transmitted_ =
        get<decltype(transmitted_)>("talo_pcan_sim_transmitted");

public:
    ScopedEnvironment library_variable{"TALO_CANFD_PCAN_LIB", TALO_SIM_PCAN_FILE};
    decltype(&talo_pcan_sim_reset) reset = get<decltype(reset)>("talo_pcan_sim_reset");
    decltype(&talo_pcan_sim_set_result) set_result =
        get<decltype(set_result)>("talo_pcan_sim_set_result");
    decltype(&talo_pcan_sim_clear_results) clear_results =
        get<decltype(clear_results)>("talo_pcan_sim_clear_results");
    decltype(&talo_pcan_sim_set_attached) set_attached =
        get<decltype(set_attached)>("talo_pcan_sim_set_attached");
    decltype(&talo_pcan_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(set_telemetry_hz)>("talo_pcan_sim_set_telemetry_hz");
    decltype(&talo_pcan_sim_queue_receive) queue_receive =
        get<decltype(queue_receive)>("talo_pcan_sim_queue_receive");
    decltype(&talo_pcan_sim_waiting) waiting = get<decltype(waiting)>("talo_pcan_sim_waiting");
    decltype(&talo_pcan_sim_open_channels) open_channels =
        get<decltype(open_channels)>("talo_pcan_sim_open_channels");
    decltype(&talo_pcan_sim_echo_frames) echo_frames =
        get<decltype(echo_frames)>("talo_pcan_sim_echo_frames");
    decltype(&talo_pcan_sim_call_count) call_count =
        get<decltype(call_count)>("talo_pcan_sim_call_count");
    decltype(&talo_pcan_sim_module_on_canfd) module_on_canfd =
        get<decltype(module_on_canfd)>("talo_pcan_sim_module_on_canfd");
    decltype(&talo_pcan_sim_set_bus_state) set_bus_state =
        get<decltype(set_bus_state)>("talo_pcan_sim_set_bus_state");
    decltype(&talo_pcan_sim_set_nobody_on_bus) set_nobody_on_bus =
        get<decltype(set_nobody_on_bus)>("talo_pcan_sim_set_nobody_on_bus");
};

// What an action threw: "AdapterOpenError: ...", "TransportError: ...", "PcanLibraryError: ..."
// or "nothing".
inline std::string failure(const std::function<void()>& action) {
    // The first handler that fits decides the prefix, so a type derived from another listed here
    // has to stand before it. Exceptions of other types pass through to the caller. Tests compare
    // against the exact word "nothing", so it has to stay as it is.
    try {
        action();
    } catch (const AdapterOpenError& error) {
        return std::string("AdapterOpenError: ") + error.what();
    } catch (const TransportError& error) {
        return std::string("TransportError: ") + error.what();
    } catch (const PcanLibraryError& error) {
        return std::string("PcanLibraryError: ") + error.what();
    }
    return "nothing";
}

class PcanAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.reset();
        // Set after the reset, so that the reset cannot undo it.
        sim_.set_telemetry_hz(0);
    }
    // Stops the library's own thread, so nothing runs behind the next test.
    void TearDown() override {
        // The adapter is destroyed first, while the library still holds the state it worked with.
        // This reset is the unique_ptr's; the next one calls the library.
        adapter_.reset();
        sim_.reset();
    }

    // Declared before adapter_, so the environment variable is set before the adapter is made and
    // the adapter is destroyed first.
    PcanSim sim_;
    std::unique_ptr<PcanAdapter> adapter_ = std::make_unique<PcanAdapter>();
};

}  // namespace talo::testing
