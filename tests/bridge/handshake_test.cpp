/*
 * Checks the debug handshake, first its frames and hint text on their own, then the full exchange
 * over an in-memory module. An exchange checks its arguments, flushes the receive queue, then
 * sends the request and reads answers for a limited window, repeating until it is accepted,
 * refused or out of attempts. The module is set to accept, refuse or stay silent. Because the log
 * handler is called after a send and before its window is read, tests use it to queue frames that
 * the flush would otherwise remove.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bridge/handshake.hpp"
#include "support/memory_module.hpp"
#include "transport/errors.hpp"

namespace talo {
namespace {

using testing::MemoryModule;

// Returns the message of the expected error type, which also matches types derived from it.
// Another exception type passes through and fails the test, and a call that throws nothing yields
// a text that matches no expected message.
template <typename Error, typename Call>
std::string error_text(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

// A frame is AB, command, module ID, FB. An answer adds 0x80 to the command for acceptance and
// 0xC0 for refusal, so command 1 comes back as 0x81 or 0xC1, and command 0 as 0x80 or 0xC0.
TEST(HandshakeFrames, RequestsAndAnswers) {
    EXPECT_EQ(build_debug_handshake_request(1, 1), (Bytes{0xAB, 0x01, 0x01, 0xFB}));
    EXPECT_EQ(build_debug_handshake_request(0, 127), (Bytes{0xAB, 0x00, 0x7F, 0xFB}));
    EXPECT_EQ(build_debug_handshake_ack(1, 1, true), (Bytes{0xAB, 0x81, 0x01, 0xFB}));
    EXPECT_EQ(build_debug_handshake_ack(1, 1, false), (Bytes{0xAB, 0xC1, 0x01, 0xFB}));
    EXPECT_EQ(build_debug_handshake_ack(0, 1, true), (Bytes{0xAB, 0x80, 0x01, 0xFB}));
    EXPECT_EQ(build_debug_handshake_ack(0, 1, false), (Bytes{0xAB, 0xC0, 0x01, 0xFB}));
}

TEST(HandshakeFrames, ChecksModuleIdBeforeCommand) {
    // Both arguments are wrong here, and the error names the module ID; the command is reported
    // only once the ID is valid.
    EXPECT_EQ(error_text<std::invalid_argument>([] { build_debug_handshake_request(2, 0); }),
              "模组 ID 超出范围，应为 1..127: 0");
    EXPECT_EQ(error_text<std::invalid_argument>([] { build_debug_handshake_ack(1, 128, true); }),
              "模组 ID 超出范围，应为 1..127: 128");
    EXPECT_EQ(error_text<std::invalid_argument>([] { build_debug_handshake_request(2, 1); }),
              "不支持的调试握手命令: 0x02");
    EXPECT_EQ(detail::handshake_command_name(1), "切换到 CANFD");
    EXPECT_EQ(detail::handshake_command_name(0), "切换到 USB");
    // Naming an unknown command gives a text instead of throwing.
    EXPECT_EQ(detail::handshake_command_name(0x1F), "未知命令 0x1F");
}

class HandshakeExchange : public ::testing::Test {
protected:
    HandshakeExchange() {
        config.handshake_timeout_ms = 20;
        config.handshake_interval_ms = 5;
        config.log_handler = [this](const std::string& line) { lines.push_back(line); };
        // The exchange works on an adapter that is already open and does not open it itself.
        adapter->open(config.bus);
    }

    void run(std::int64_t command) { detail::perform_debug_handshake(*adapter, config, command); }

    MemoryModule module;
    // Declared after the module because it is made from it; members are destroyed in reverse
    // order, so the adapter goes first.
    std::unique_ptr<CanFdAdapter> adapter = module.make_adapter();
    UdpBridgeConfig config;
    std::vector<std::string> lines;
};

TEST_F(HandshakeExchange, AcceptedOnFirstAttempt) {
    run(1);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "握手第 1 次: 已在 0x791 发送 切换到 CANFD module_id=1 payload=AB 01 01 FB",
                  "握手应答成功: 切换到 CANFD module_id=1"}));
    EXPECT_EQ(module.flush_count(), 1);
    EXPECT_TRUE(module.on_canfd());
}

TEST_F(HandshakeExchange, RefusalRaisesAtOnce) {
    module.set_answer(MemoryModule::Answer::refuse);
    EXPECT_EQ(error_text<TransportError>([this] { run(0); }),
              "设备返回失败握手应答，拒绝 切换到 USB module_id=1: AB C0 01 FB");
    // A refusal is final: the two attempts left are not used.
    EXPECT_EQ(module.handshake_commands().size(), 1U);
}

TEST_F(HandshakeExchange, SilentModuleTimesOutAfterThreeAttempts) {
    module.set_answer(MemoryModule::Answer::silent);
    EXPECT_EQ(error_text<TransportError>([this] { run(1); }),
              "等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB");
    EXPECT_EQ(module.handshake_commands(), (std::vector<int>{1, 1, 1}));
    // One line for each of the three sends, then the hint about what to check.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2],
              "握手第 3 次: 已在 0x791 发送 切换到 CANFD module_id=1 payload=AB 01 01 FB");
    EXPECT_EQ(module.flush_count(), 1);  // once per exchange, not per attempt
}

// The line before the time-out says what the bus showed and what to check; the error keeps its
// text and carries the same line.
TEST_F(HandshakeExchange, UnansweredHandshakeSaysWhatToCheck) {
    struct HintCase {
        std::optional<BusState> state;  // nothing: the adapter cannot tell
        std::string hint;
    };
    // Shared by the passive, warning and bus-off cases, where nobody acknowledged the frames. An
    // active bus means they were acknowledged, so its hint points at the module instead of the
    // wiring.
    const std::string bus_checks =
        "发出的帧无人应答；请检查接线、终端电阻，以及 CANFD 速率是否与模组一致";
    const HintCase cases[] = {
        {BusState{BusStateKind::passive, 128, 0},
         "配对提示: 握手期间 CAN 总线状态为错误被动（发送错误计数=128 接收错误计数=0），" +
             bus_checks},
        {BusState{BusStateKind::warning, 96, 0},
         "配对提示: 握手期间 CAN 总线状态为警告（发送错误计数=96 接收错误计数=0），" + bus_checks},
        {BusState{BusStateKind::bus_off},
         "配对提示: 握手期间 CAN 总线状态为总线关闭，" + bus_checks},
        {BusState{BusStateKind::active, 0, 0},
         "配对提示: 握手期间 CAN 总线状态为正常（发送错误计数=0 接收错误计数=0），发出的帧已被应"
         "答，但模组没有回答；请检查模组 ID 是否正确、模组是否上电"},
        {BusState{BusStateKind::active},
         "配对提示: 握手期间 CAN 总线状态为正常，发出的帧已被应答，但模组没有回答；请检查模组 ID "
         "是否正确、模组是否上电"},
        {std::nullopt,
         "配对提示: 握手期间未能读取 CAN 总线状态；请检查接线、终端电阻、CANFD 速率，以及模组 "
         "ID、模组是否上电"},
    };
    module.set_answer(MemoryModule::Answer::silent);
    for (const auto& each : cases) {
        // A case without a state stores a default BusState, which the hint must report as a state
        // that could not be read. States given without counters leave the bracketed counts out of
        // the text.
        module.set_bus_state(each.state.value_or(BusState{}));
        lines.clear();
        try {
            run(1);
            ADD_FAILURE() << "no time-out";
        } catch (const HandshakeTimeoutError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "等待 0x790 上的 切换到 CANFD module_id=1 握手应答超时；期望 AB 81 01 FB");
            EXPECT_EQ(error.hint(), each.hint);
        }
        ASSERT_EQ(lines.size(), 4U);
        EXPECT_EQ(lines.back(), each.hint);
    }
}

TEST(HandshakeHint, TransmitCounterThatRoseMeansNobodyAcknowledged) {
    detail::BusObservation seen;
    // The state is active at both ends, which alone would blame the module. The counter's rise
    // from 8 to 40 takes precedence and points at the wiring.
    seen.first = BusState{BusStateKind::active, 8, 0};
    seen.last = BusState{BusStateKind::active, 40, 0};
    EXPECT_EQ(detail::no_answer_hint(seen),
              "配对提示: 握手期间发送错误计数从 8 升到 40，发出的帧无人应答；请检查接线、终端电"
              "阻，以及 CANFD 速率是否与模组一致");
    // With equal counters, 40 and 40, there is no rise, and the advice goes back to the module ID.
    seen.last = seen.first;
    EXPECT_NE(detail::no_answer_hint(seen).find("模组 ID 是否正确"), std::string::npos);
}

// A repeat count of 0 still sends once, and negative times must not turn into long waits; the
// one-second limit would catch that.
TEST_F(HandshakeExchange, OutOfRangeSettingsGiveOneShortAttempt) {
    module.set_answer(MemoryModule::Answer::silent);
    config.handshake_repeat = 0;
    config.handshake_timeout_ms = -5;
    config.handshake_interval_ms = -1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(run(1), TransportError);
    EXPECT_EQ(module.handshake_commands().size(), 1U);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(HandshakeExchange, IgnoresAnswersThatDoNotMatchExactly) {
    module.set_answer(MemoryModule::Answer::silent);
    config.handshake_repeat = 2;
    // Queued after the flush by the first send: padded, wrong id, other module, other command.
    bool pushed = false;
    config.log_handler = [&](const std::string& line) {
        lines.push_back(line);
        if (pushed) {
            return;
        }
        pushed = true;
        // The right answer followed by padding: the length has to match too, so eight bytes are
        // not taken for the four expected.
        module.push_rx(CanFdFrame(0x790, Bytes{0xAB, 0x81, 0x01, 0xFB, 0, 0, 0, 0}));
        module.push_rx(CanFdFrame(0x791, Bytes{0xAB, 0x81, 0x01, 0xFB}));
        module.push_rx(CanFdFrame(0x790, Bytes{0xAB, 0x81, 0x02, 0xFB}));
        module.push_rx(CanFdFrame(0x790, Bytes{0xAB, 0x80, 0x01, 0xFB}));
        // A refusal, but of command 0. Only 0xC1 would refuse the command sent here, so this must
        // not end the exchange early.
        module.push_rx(CanFdFrame(0x790, Bytes{0xAB, 0xC0, 0x01, 0xFB}));
    };
    EXPECT_THROW(run(1), TransportError);
    EXPECT_EQ(module.handshake_commands().size(), 2U);
    EXPECT_EQ(module.rx_pending(), 0U);  // every frame in a window is consumed
}

TEST_F(HandshakeExchange, LateAcceptanceInLaterWindowCounts) {
    module.set_answer(MemoryModule::Answer::silent);
    int attempts = 0;
    config.log_handler = [&](const std::string& line) {
        lines.push_back(line);
        // Every logged line counts, so 2 is the second send. The success line makes it 3 and
        // pushes nothing more.
        if (++attempts == 2) {
            module.push_rx(CanFdFrame(0x790, build_debug_handshake_ack(1, 1, true)));
        }
    };
    run(1);
    EXPECT_EQ(module.handshake_commands().size(), 2U);
    EXPECT_EQ(lines.back(), "握手应答成功: 切换到 CANFD module_id=1");
}

TEST_F(HandshakeExchange, ArgumentErrorsComeBeforeAnyBusActivity) {
    config.module_id = 128;
    EXPECT_EQ(error_text<std::invalid_argument>([this] { run(1); }),
              "模组 ID 超出范围，应为 1..127: 128");
    // The ID is made valid again so that the check of the command is reached.
    config.module_id = 1;
    EXPECT_EQ(error_text<std::invalid_argument>([this] { run(3); }), "不支持的调试握手命令: 0x03");
    EXPECT_EQ(module.flush_count(), 0);
    EXPECT_TRUE(module.sent().empty());
}

TEST_F(HandshakeExchange, FlushFailuresOnlyStopItWhenTheyAreTransportErrors) {
    module.fail_next(MemoryModule::Operation::flush,
                     std::make_exception_ptr(std::runtime_error("driver hiccup")));
    run(1);  // ignored
    module.fail_next(MemoryModule::Operation::flush,
                     std::make_exception_ptr(TransportError("清空失败")));
    EXPECT_EQ(error_text<TransportError>([this] { run(1); }), "清空失败");
    // The one command is from the first run, whose flush error was ignored; the second run ended
    // before it sent anything.
    EXPECT_EQ(module.handshake_commands().size(), 1U);
}

TEST_F(HandshakeExchange, SendFailureEndsItWithoutRetry) {
    module.fail_next(MemoryModule::Operation::send,
                     std::make_exception_ptr(TransportError("发送失败")));
    EXPECT_EQ(error_text<TransportError>([this] { run(1); }), "发送失败");
    EXPECT_TRUE(module.sent().empty());
    // The attempt is logged after its send succeeds, so a failed send leaves no line.
    EXPECT_TRUE(lines.empty());
}

// The one test that waits out the default timing: three windows of 500 ms and two 50 ms pauses.
TEST(HandshakeTiming, DefaultSilentModuleTakesAboutOnePointSixSeconds) {
    MemoryModule module;
    module.set_answer(MemoryModule::Answer::silent);
    auto adapter = module.make_adapter();
    const UdpBridgeConfig config;
    adapter->open(config.bus);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(detail::perform_debug_handshake(*adapter, config, 1), TransportError);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1600));
    // Leaves one second over the expected 1600 ms for a slow machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2600));
    EXPECT_EQ(module.handshake_commands().size(), 3U);
}

}  // namespace
}  // namespace talo
