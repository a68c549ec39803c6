// The faults of a real bench that the virtual PCAN-Basic plays (a device pulled off USB, a
// bus-off channel, a controller in warning or error passive, a module powered up late or not on
// the bus at all), set through its control functions and its environment and seen through
// PCAN-Basic's own calls, as a host sees them: the built library is loaded like PEAK's.
//
// Timed faults are checked against the clock without trusting it to be prompt: a fault that
// starts somewhere between two readings of the clock and lasts a given time must still hold at
// every attempt asked before the later reading plus that time, and may only have ended at an
// attempt answered after the earlier reading plus that time. A loaded machine makes the attempts
// late, never the checks wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.hpp"
#include "pcan_records.hpp"
#include "pcan_sim_control.h"

namespace {

using namespace std::chrono_literals;
using talo::sim::pcan::Handle;
using talo::sim::pcan::Status;
using talo::sim::pcan::TPCANMsgFD;
using talo::sim::testing::find_symbol;
using Clock = std::chrono::steady_clock;

namespace pcan = talo::sim::pcan;

constexpr Handle kBus1 = 0x51;
constexpr Handle kBus2 = 0x52;
constexpr const char* kBitrate =
    "f_clock_mhz=80,nom_brp=1,nom_tseg1=59,nom_tseg2=20,nom_sjw=20,"
    "data_brp=1,data_tseg1=10,data_tseg2=5,data_sjw=5";
constexpr auto kDeadline = 10s;  // for what must happen soon, however loaded the machine
constexpr auto kPoll = 5ms;
constexpr auto kTelemetryHz = 1000U;
// Long enough that at kTelemetryHz dozens of frames would have fallen due meanwhile.
constexpr auto kQuietSpell = 50ms;
constexpr unsigned kLongAfterTheTest = 600'000;  // ms

// The library as a host loads it, with PCAN-Basic's functions and the control functions.
class Pcan {
public:
    Pcan() : library_(talo::sim::testing::load_library(TALO_SIM_PCAN_FILE)) {}

    template <class F>
    F* get(const char* name) const {
        void* symbol = find_symbol(library_, name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("missing export ") + name);
        }
        return reinterpret_cast<F*>(symbol);
    }

private:
    void* library_;

public:
    Status (*initialize)(Handle, char*) = get<Status(Handle, char*)>("CAN_InitializeFD");
    Status (*uninitialize)(Handle) = get<Status(Handle)>("CAN_Uninitialize");
    Status (*reset_channel)(Handle) = get<Status(Handle)>("CAN_Reset");
    Status (*status)(Handle) = get<Status(Handle)>("CAN_GetStatus");
    Status (*read)(Handle, TPCANMsgFD*,
                   std::uint64_t*) = get<Status(Handle, TPCANMsgFD*, std::uint64_t*)>("CAN_ReadFD");
    Status (*write)(Handle, TPCANMsgFD*) = get<Status(Handle, TPCANMsgFD*)>("CAN_WriteFD");
    Status (*filter)(Handle, std::uint32_t, std::uint32_t, std::uint8_t) =
        get<Status(Handle, std::uint32_t, std::uint32_t, std::uint8_t)>("CAN_FilterMessages");
    Status (*get_value)(Handle, std::uint8_t, void*, std::uint32_t) =
        get<Status(Handle, std::uint8_t, void*, std::uint32_t)>("CAN_GetValue");
    Status (*set_value)(Handle, std::uint8_t, void*, std::uint32_t) =
        get<Status(Handle, std::uint8_t, void*, std::uint32_t)>("CAN_SetValue");

    decltype(&talo_pcan_sim_reset) reset =
        get<decltype(talo_pcan_sim_reset)>("talo_pcan_sim_reset");
    decltype(&talo_pcan_sim_set_telemetry_hz) set_telemetry_hz =
        get<decltype(talo_pcan_sim_set_telemetry_hz)>("talo_pcan_sim_set_telemetry_hz");
    decltype(&talo_pcan_sim_unplug_for) unplug_for =
        get<decltype(talo_pcan_sim_unplug_for)>("talo_pcan_sim_unplug_for");
    decltype(&talo_pcan_sim_set_bus_off) set_bus_off =
        get<decltype(talo_pcan_sim_set_bus_off)>("talo_pcan_sim_set_bus_off");
    decltype(&talo_pcan_sim_set_bus_state) set_bus_state =
        get<decltype(talo_pcan_sim_set_bus_state)>("talo_pcan_sim_set_bus_state");
    decltype(&talo_pcan_sim_set_nobody_on_bus) set_nobody_on_bus =
        get<decltype(talo_pcan_sim_set_nobody_on_bus)>("talo_pcan_sim_set_nobody_on_bus");
    decltype(&talo_pcan_sim_set_module_id) set_module_id =
        get<decltype(talo_pcan_sim_set_module_id)>("talo_pcan_sim_set_module_id");
    decltype(&talo_pcan_sim_set_module_ready_after) set_module_ready_after =
        get<decltype(talo_pcan_sim_set_module_ready_after)>("talo_pcan_sim_set_module_ready_after");
    decltype(&talo_pcan_sim_module_on_canfd) module_on_canfd =
        get<decltype(talo_pcan_sim_module_on_canfd)>("talo_pcan_sim_module_on_canfd");
    decltype(&talo_pcan_sim_open_channels) open_channels =
        get<decltype(talo_pcan_sim_open_channels)>("talo_pcan_sim_open_channels");
    decltype(&talo_pcan_sim_transmitted_count) transmitted_count =
        get<decltype(talo_pcan_sim_transmitted_count)>("talo_pcan_sim_transmitted_count");
    decltype(&talo_pcan_sim_waiting) waiting =
        get<decltype(talo_pcan_sim_waiting)>("talo_pcan_sim_waiting");
};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        talo::sim::testing::set_environment(name, value);
    }
    ~ScopedVariable() {
        talo::sim::testing::set_environment(name_, before_ ? before_->c_str() : nullptr);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

TPCANMsgFD host_frame(std::initializer_list<std::uint8_t> payload) {
    TPCANMsgFD message{};
    message.ID = 0x791;
    message.MSGTYPE = pcan::kTypeFd | pcan::kTypeBrs;
    message.DLC = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), message.DATA);
    return message;
}

const TPCANMsgFD kToCanFd = host_frame({0xAB, 0x01, 0x01, 0xFB});
const TPCANMsgFD kToUsb = host_frame({0xAB, 0x00, 0x01, 0xFB});

// One try at something that ends or starts a fault, with the clock read on both sides.
struct Attempt {
    bool succeeded = false;
    Clock::time_point asked;
    Clock::time_point answered;
};

// Tries `action` every few milliseconds until it succeeds or the deadline passes.
std::vector<Attempt> attempts_until(const std::function<bool()>& action) {
    std::vector<Attempt> attempts;
    const auto deadline = Clock::now() + kDeadline;
    do {
        Attempt attempt;
        attempt.asked = Clock::now();
        attempt.succeeded = action();
        attempt.answered = Clock::now();
        attempts.push_back(attempt);
        if (attempt.succeeded) {
            break;
        }
        std::this_thread::sleep_for(kPoll);
    } while (Clock::now() < deadline);
    return attempts;
}

// The attempts end in success, and agree with a change due `length` after a moment between
// `earliest` and `latest`.
void expect_change_after(const std::vector<Attempt>& attempts, Clock::time_point earliest,
                         Clock::time_point latest, Clock::duration length) {
    ASSERT_FALSE(attempts.empty());
    ASSERT_TRUE(attempts.back().succeeded) << "no change within the deadline";
    EXPECT_GE(attempts.back().answered - earliest, length) << "changed too early";
    for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
        EXPECT_LT(attempts[i].asked - latest, length) << "attempt " << i << " came too late";
    }
}

class VirtualPcanTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_.reset();
        lib_.set_telemetry_hz(0);
    }
    void TearDown() override { lib_.reset(); }

    Status open(Handle channel) {
        std::string bitrate = kBitrate;
        return lib_.initialize(channel, bitrate.data());
    }
    Status write(Handle channel, TPCANMsgFD message) { return lib_.write(channel, &message); }
    Status read(Handle channel) {
        TPCANMsgFD message{};
        return lib_.read(channel, &message, nullptr);
    }
    Status echo_on(Handle channel) {
        std::uint32_t on = 1;
        return lib_.set_value(channel, pcan::kAllowEchoFrames, &on, sizeof on);
    }

    // Reads what waits, until the queue is empty; true when the module's answer to the handshake
    // to CAN FD was among it.
    bool answer_read(Handle channel) {
        bool answered = false;
        TPCANMsgFD message{};
        while (lib_.read(channel, &message, nullptr) == pcan::kOk) {
            answered = answered || (message.ID == 0x790 && message.DLC == 4 &&
                                    message.DATA[0] == 0xAB && message.DATA[1] == 0x81 &&
                                    message.DATA[2] == 0x01 && message.DATA[3] == 0xFB);
        }
        return answered;
    }
    // Asks the module to move to CAN FD; its answer, if it gives one, is queued by the write.
    bool handshake_answered(Handle channel) {
        return write(channel, kToCanFd) == pcan::kOk && answer_read(channel);
    }
    // Whether a frame from the module arrives on the channel within the deadline.
    bool module_frame_arrives(Handle channel) {
        const auto attempts = attempts_until([&] {
            TPCANMsgFD message{};
            while (lib_.read(channel, &message, nullptr) == pcan::kOk) {
                if (message.ID == 0x790) {
                    return true;
                }
            }
            return false;
        });
        return attempts.back().succeeded;
    }
    // Reads the queue empty and tells whether a further spell brings nothing.
    bool stays_quiet(Handle channel) {
        while (read(channel) == pcan::kOk) {
        }
        std::this_thread::sleep_for(kQuietSpell);
        return read(channel) == pcan::kQrcvEmpty && lib_.waiting(channel) == 0;
    }

    Pcan lib_;
};

// ---- a device pulled off USB ------------------------------------------------------------------

TEST_F(VirtualPcanTest, PulledDeviceLeavesTheOldInitialisationUnusableUntilUninitialised) {
    lib_.set_telemetry_hz(kTelemetryHz);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    ASSERT_TRUE(handshake_answered(kBus1));
    const auto written = lib_.transmitted_count();

    lib_.unplug_for(TALO_PCAN_SIM_AWAY_FOREVER);
    const auto waiting = lib_.waiting(kBus1);

    TPCANMsgFD message = kToUsb;
    std::uint32_t value = 1;
    const std::pair<const char*, std::function<Status()>> calls[] = {
        {"CAN_ReadFD", [&] { return lib_.read(kBus1, &message, nullptr); }},
        {"CAN_WriteFD", [&] { return lib_.write(kBus1, &message); }},
        {"CAN_GetStatus", [&] { return lib_.status(kBus1); }},
        {"CAN_Reset", [&] { return lib_.reset_channel(kBus1); }},
        {"CAN_FilterMessages", [&] { return lib_.filter(kBus1, 0x790, 0x791, 0); }},
        {"CAN_GetValue",
         [&] { return lib_.get_value(kBus1, pcan::kAllowEchoFrames, &value, sizeof value); }},
        {"CAN_SetValue",
         [&] { return lib_.set_value(kBus1, pcan::kAllowEchoFrames, &value, sizeof value); }},
        {"CAN_InitializeFD of another channel", [&] { return open(kBus2); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), pcan::kIllHw) << name;
    }
    EXPECT_EQ(lib_.transmitted_count(), written);
    std::this_thread::sleep_for(kQuietSpell);
    EXPECT_EQ(lib_.waiting(kBus1), waiting) << "telemetry reached the lost channel";

    EXPECT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.open_channels(), 0U);
    EXPECT_EQ(open(kBus1), pcan::kIllHw) << "initialised while the device is away";
    EXPECT_EQ(lib_.module_on_canfd(kBus1), 1);

    lib_.reset();
    EXPECT_EQ(open(kBus1), pcan::kOk);
}

TEST_F(VirtualPcanTest, DeviceBackAfterItsAwayTimeInitialisesAndFindsTheModuleStillOnCanFd) {
    lib_.set_telemetry_hz(kTelemetryHz);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    ASSERT_TRUE(handshake_answered(kBus1));

    const auto before = Clock::now();
    lib_.unplug_for(200);
    const auto pulled = Clock::now();
    EXPECT_EQ(lib_.status(kBus1), pcan::kIllHw);
    ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);

    expect_change_after(attempts_until([&] { return open(kBus1) == pcan::kOk; }), before, pulled,
                        200ms);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.module_on_canfd(kBus1), 1);
    EXPECT_TRUE(module_frame_arrives(kBus1)) << "no telemetry without a new handshake";
}

TEST_F(VirtualPcanTest, EnvironmentPullComesOnceAndEndsAfterTheAwayTime) {
    const ScopedVariable after("TALO_SIM_UNPLUG_AFTER_MS", "100");
    const ScopedVariable away("TALO_SIM_AWAY_MS", "200");
    for (const char* round : {"after load", "after reset"}) {
        SCOPED_TRACE(round);
        lib_.reset();  // the plan is read again at the first initialisation after it
        const auto before = Clock::now();
        ASSERT_EQ(open(kBus1), pcan::kOk);
        const auto opened = Clock::now();

        expect_change_after(attempts_until([&] { return lib_.status(kBus1) == pcan::kIllHw; }),
                            before, opened, 100ms);
        ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
        expect_change_after(attempts_until([&] { return open(kBus1) == pcan::kOk; }), before,
                            opened, 300ms);

        // A later initialisation does not start it again: a second pull would strike 100 ms in.
        ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
        ASSERT_EQ(open(kBus1), pcan::kOk);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
    }
}

TEST_F(VirtualPcanTest, EnvironmentPullWithoutAwayTimeLastsUntilReset) {
    std::optional<ScopedVariable> after(std::in_place, "TALO_SIM_UNPLUG_AFTER_MS", " 0 ");
    const ScopedVariable away("TALO_SIM_AWAY_MS", nullptr);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kIllHw);
    ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(open(kBus1), pcan::kIllHw);

    // Reset brings the device back, and the variable, read again, pulls it again at once.
    lib_.reset();
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kIllHw);
    after.reset();
    lib_.reset();
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
}

// ---- a bus-off channel ------------------------------------------------------------------------

TEST_F(VirtualPcanTest, BusOffChannelRefusesWritesAndHearsNothingUntilResetOrUninitialised) {
    // Each ends the bus-off and leaves bus 1 initialised.
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"CAN_Reset", [this] { EXPECT_EQ(lib_.reset_channel(kBus1), pcan::kOk); }},
        {"CAN_Uninitialize",
         [this] {
             EXPECT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
             EXPECT_EQ(open(kBus1), pcan::kOk);
         }},
        {"talo_pcan_sim_reset",
         [this] {
             lib_.reset();
             lib_.set_telemetry_hz(kTelemetryHz);
             EXPECT_EQ(open(kBus1), pcan::kOk);
         }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        lib_.reset();
        lib_.set_telemetry_hz(kTelemetryHz);
        ASSERT_EQ(open(kBus1), pcan::kOk);
        ASSERT_EQ(open(kBus2), pcan::kOk);
        ASSERT_TRUE(handshake_answered(kBus1));

        lib_.set_bus_off(kBus1);
        EXPECT_EQ(lib_.status(kBus1), pcan::kBusOff);
        EXPECT_EQ(lib_.status(kBus2), pcan::kOk);
        const auto written = lib_.transmitted_count();
        EXPECT_EQ(write(kBus1, kToUsb), pcan::kBusOff);
        EXPECT_EQ(lib_.transmitted_count(), written);
        EXPECT_EQ(lib_.module_on_canfd(kBus1), 1) << "the module heard a bus-off channel";
        EXPECT_TRUE(stays_quiet(kBus1)) << "telemetry reached a bus-off channel";

        end();
        EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
        EXPECT_TRUE(handshake_answered(kBus1));
        EXPECT_TRUE(module_frame_arrives(kBus1));
    }
}

TEST_F(VirtualPcanTest, BusOffOfAChannelNotInitialisedIsNothing) {
    lib_.set_bus_off(kBus1);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
}

TEST_F(VirtualPcanTest, EnvironmentBusOffStrikesOncePerChannel) {
    const ScopedVariable after("TALO_SIM_BUS_OFF_AFTER_MS", "100");
    const auto before = Clock::now();
    ASSERT_EQ(open(kBus1), pcan::kOk);
    const auto opened = Clock::now();
    expect_change_after(attempts_until([&] { return lib_.status(kBus1) == pcan::kBusOff; }), before,
                        opened, 100ms);
    EXPECT_EQ(read(kBus1), pcan::kQrcvEmpty);
    EXPECT_EQ(lib_.reset_channel(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);

    // Initialised again, bus 1 stays on the bus; bus 2, first initialised now, has a time of its
    // own; after reset bus 1 goes bus-off once more.
    ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    ASSERT_EQ(open(kBus2), pcan::kOk);
    EXPECT_TRUE(
        attempts_until([&] { return lib_.status(kBus2) == pcan::kBusOff; }).back().succeeded);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
    lib_.reset();
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_TRUE(
        attempts_until([&] { return lib_.status(kBus1) == pcan::kBusOff; }).back().succeeded);

    // A state set by the control function spends the channel's time.
    lib_.reset();
    ASSERT_EQ(open(kBus1), pcan::kOk);
    lib_.set_bus_state(kBus1, TALO_PCAN_SIM_BUS_WARNING);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(lib_.status(kBus1), pcan::kBusHeavy);
}

// ---- the controller's state ------------------------------------------------------------------

TEST_F(VirtualPcanTest, ControlledBusStateShowsInTheStatusAndOnlyBusOffStopsTheTraffic) {
    struct Case {
        int state;
        Status status;
        bool traffic;  // written frames reach the module, and its answers the host
    };
    // In this order: error active after a bus-off ends it.
    const Case cases[] = {
        {TALO_PCAN_SIM_BUS_WARNING, pcan::kBusHeavy, true},
        {TALO_PCAN_SIM_BUS_PASSIVE, pcan::kBusPassive, true},
        {TALO_PCAN_SIM_BUS_OFF, pcan::kBusOff, false},
        {TALO_PCAN_SIM_BUS_ACTIVE, pcan::kOk, true},
    };
    ASSERT_EQ(open(kBus1), pcan::kOk);
    ASSERT_EQ(open(kBus2), pcan::kOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        lib_.set_bus_state(kBus1, c.state);
        EXPECT_EQ(lib_.status(kBus1), c.status);
        EXPECT_EQ(lib_.status(kBus2), pcan::kOk);
        EXPECT_EQ(handshake_answered(kBus1), c.traffic);
    }
    lib_.set_bus_state(kBus1, 4);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk) << "an unknown state was taken";

    lib_.set_bus_state(kBus1, TALO_PCAN_SIM_BUS_PASSIVE);
    EXPECT_EQ(lib_.reset_channel(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk) << "still error passive after CAN_Reset";
    lib_.set_bus_state(kBus1, TALO_PCAN_SIM_BUS_WARNING);
    ASSERT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
    lib_.set_bus_state(kBus1, TALO_PCAN_SIM_BUS_PASSIVE);  // not initialised: nothing
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
}

TEST_F(VirtualPcanTest, NobodyOnTheBusAnswersNothingAndLeavesTheControllerErrorPassive) {
    std::optional<ScopedVariable> variable;
    // Each takes the module off bus 1, which stays initialised.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"talo_pcan_sim_set_nobody_on_bus", [this] { lib_.set_nobody_on_bus(1); }},
        {"TALO_SIM_NOBODY_ON_BUS at a new initialisation",
         [&] {
             variable.emplace("TALO_SIM_NOBODY_ON_BUS", "1");
             EXPECT_EQ(lib_.uninitialize(kBus1), pcan::kOk);
             EXPECT_EQ(open(kBus1), pcan::kOk);
         }},
    };
    for (const auto& [name, take_away] : ways) {
        SCOPED_TRACE(name);
        lib_.reset();
        lib_.set_telemetry_hz(kTelemetryHz);
        ASSERT_EQ(open(kBus1), pcan::kOk);
        ASSERT_TRUE(handshake_answered(kBus1));  // the module streams on CAN FD

        take_away();
        ASSERT_EQ(echo_on(kBus1), pcan::kOk);
        EXPECT_TRUE(stays_quiet(kBus1)) << "telemetry with nobody on the bus";
        EXPECT_EQ(lib_.status(kBus1), pcan::kOk) << "error passive before anything was written";
        const auto written = lib_.transmitted_count();
        EXPECT_EQ(write(kBus1, kToUsb), pcan::kOk);
        EXPECT_EQ(lib_.transmitted_count(), written + 1);
        EXPECT_EQ(lib_.waiting(kBus1), 0U) << "an echo or an answer to an unacknowledged frame";
        EXPECT_EQ(lib_.module_on_canfd(kBus1), 1) << "the module heard it";
        EXPECT_EQ(lib_.status(kBus1), pcan::kBusPassive);
        EXPECT_FALSE(handshake_answered(kBus1));
        EXPECT_EQ(lib_.status(kBus1), pcan::kBusPassive);
        EXPECT_EQ(lib_.reset_channel(kBus1), pcan::kOk);
        EXPECT_EQ(lib_.status(kBus1), pcan::kOk);

        // Back, over the variable too: frames are acknowledged and answered again.
        lib_.set_nobody_on_bus(0);
        EXPECT_TRUE(handshake_answered(kBus1));
        EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
    }
}

TEST_F(VirtualPcanTest, ModuleOnAnotherIdAcknowledgesTheHandshakeItDoesNotAnswer) {
    lib_.set_module_id(5);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_FALSE(handshake_answered(kBus1));
    EXPECT_EQ(lib_.transmitted_count(), 1U);
    EXPECT_EQ(lib_.status(kBus1), pcan::kOk);
}

// ---- a module powered up late -----------------------------------------------------------------

TEST_F(VirtualPcanTest, ModuleNotReadyIgnoresRequestsAndSendsNoTelemetry) {
    lib_.set_telemetry_hz(kTelemetryHz);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    lib_.set_module_ready_after(kLongAfterTheTest);
    EXPECT_FALSE(handshake_answered(kBus1));
    EXPECT_EQ(lib_.module_on_canfd(kBus1), 0);

    lib_.set_module_ready_after(0);
    ASSERT_TRUE(handshake_answered(kBus1));
    lib_.set_module_ready_after(kLongAfterTheTest);
    EXPECT_TRUE(stays_quiet(kBus1)) << "telemetry from a module that is not ready";
    EXPECT_EQ(write(kBus1, kToUsb), pcan::kOk) << "the host's write itself goes out";
    EXPECT_EQ(lib_.module_on_canfd(kBus1), 1);

    lib_.set_module_ready_after(0);
    EXPECT_TRUE(module_frame_arrives(kBus1));
}

TEST_F(VirtualPcanTest, ModuleAnswersOnceItsReadyTimeHasPassed) {
    ASSERT_EQ(open(kBus1), pcan::kOk);
    const auto before = Clock::now();
    lib_.set_module_ready_after(200);
    const auto set = Clock::now();
    expect_change_after(attempts_until([&] { return handshake_answered(kBus1); }), before, set,
                        200ms);
}

TEST_F(VirtualPcanTest, EnvironmentReadyTimeCountsFromTheFirstInitialisation) {
    {
        const ScopedVariable ready("TALO_SIM_MODULE_READY_AFTER_MS", "200");
        const auto before = Clock::now();
        ASSERT_EQ(open(kBus1), pcan::kOk);
        const auto opened = Clock::now();
        expect_change_after(attempts_until([&] { return handshake_answered(kBus1); }), before,
                            opened, 200ms);
    }
    // The control function wins over the variable.
    const ScopedVariable ready("TALO_SIM_MODULE_READY_AFTER_MS", "600000");
    lib_.reset();
    lib_.set_module_ready_after(0);
    ASSERT_EQ(open(kBus1), pcan::kOk);
    EXPECT_TRUE(handshake_answered(kBus1));
}

// ---- a bus with a speed ---------------------------------------------------------------------

// At about 50 bit/s a frame holds the bus for more than a second: the queue cannot drain meanwhile.
TEST_F(VirtualPcanTest, WithABusSpeedAFullTransmitQueueAnswersQxmtFullAndNothingIsRecordedEarly) {
    const ScopedVariable timing("TALO_SIM_BUS_TIMING", "1");
    const ScopedVariable queue("TALO_SIM_TX_QUEUE_FRAMES", "2");
    lib_.reset();
    std::string slow =
        "f_clock_mhz=20,nom_brp=1024,nom_tseg1=256,nom_tseg2=128,nom_sjw=1,"
        "data_brp=1024,data_tseg1=32,data_tseg2=16,data_sjw=1";
    ASSERT_EQ(lib_.initialize(kBus1, slow.data()), pcan::kOk);
    const auto written = Clock::now();
    const Status statuses[] = {write(kBus1, kToUsb), write(kBus1, kToUsb), write(kBus1, kToUsb)};
    const auto recorded = lib_.transmitted_count();
    if (Clock::now() - written < 1s) {
        EXPECT_EQ(statuses[0], pcan::kOk);
        EXPECT_EQ(statuses[1], pcan::kOk);
        EXPECT_EQ(statuses[2], pcan::kQxmtFull);
        EXPECT_EQ(recorded, 0U) << "recorded before it left the bus";
    }
}

}  // namespace
