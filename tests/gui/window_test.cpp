// The window on a scripted bridge: how it opens, its runs, their buttons and status, and how it
// closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <string>
#include <string_view>

#include "gui/main_window.hpp"
#include "gui/module_id_control.hpp"
#include "settings_home.hpp"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

// Pins the whole opening state before anything is clicked: geometry, the one log line, the button
// set, the form's defaults and the fonts. Later tests build on these defaults, such as adapter
// zlg, module 1 and ports 9000 and 9001.
TEST_F(WindowTest, OpensIdleWithOneLogLine) {
    EXPECT_EQ(window.windowTitle(), "TALO CANFD/UDP 桥接");
    EXPECT_EQ(window.size(), QSize(820, 640));
    EXPECT_EQ(window.minimumSize(), QSize(720, 560));
    EXPECT_EQ(log(), QStringList{"界面已打开。选择设备、通道和模组 ID 后点击“启动并配对”。"});
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(buttons(), idle);
    EXPECT_TRUE(button("clear_log")->isEnabled());

    // Gives the selected text together with the full list in order, so a single comparison catches
    // a wrong default, a missing entry and a changed order.
    auto items = [this](const char* name) {
        auto* combo = find<QComboBox>(name);
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
        return std::pair{combo->currentText(), texts};
    };
    EXPECT_EQ(items("adapter"), std::pair(QString("周立功 ZLG"),
                                          QStringList{"周立功 ZLG", "创芯 ControlCANFD", "PCAN"}));
    EXPECT_EQ(items("channel"), std::pair(QString("通道 0"), QStringList{"通道 0", "通道 1"}));
    EXPECT_EQ(items("bitrate"), std::pair(QString("1M + 5M"),
                                          QStringList{"1M + 5M", "1M + 4M", "1M + 2M", "1M + 1M"}));
    EXPECT_EQ(module_id()->text(), "1");
    EXPECT_EQ(find<QLineEdit>("bind_port")->text(), "9000");
    EXPECT_EQ(find<QLineEdit>("peer_port")->text(), "9001");
    EXPECT_EQ(find<QCheckBox>("reconnect")->text(), "断开后自动重连");
    EXPECT_TRUE(find<QCheckBox>("reconnect")->isChecked());
    // The hint is written from the other program's side, so the ports are swapped against the
    // form: bind_port 9000 shows as the peer's port and peer_port 9001 as the local one.
    EXPECT_EQ(hint(), "IP 地址：127.0.0.1    本地端口：9001    对方端口：9000");

    auto* log_view = find<QPlainTextEdit>("log");
    EXPECT_TRUE(log_view->isReadOnly());
    EXPECT_EQ(log_view->font().family(), "Consolas");
    EXPECT_EQ(log_view->font().pointSize(), 9);
    EXPECT_EQ(find<QLabel>("status")->font().pointSize(), 10);
    EXPECT_TRUE(find<QLabel>("status")->font().bold());
}

// Follows one run from the form to the configuration that the worker receives, and then through
// the stop back to idle.
TEST_F(WindowTest, StartRunsTheFormSettingsAndStopReturnsToIdle) {
    choose("adapter", "PCAN");
    choose("channel", "PCAN_USBBUS2");
    choose("bitrate", "1M + 2M");
    // The blanks around the number must not matter: " 12 " has to arrive as module_id 12.
    type(module_id()->spin_box(), " 12 ");
    type(find<QLineEdit>("bind_port"), "9100");
    // Typed in full-width digits, as a Chinese input method can produce them; the configuration
    // below must still hold the number 9101.
    type(find<QLineEdit>("peer_port"), "９１０１");

    click("start");
    // An assertion that ends the test here, because config(0) has nothing to return unless a run
    // was started.
    ASSERT_EQ(fake.starts(), 1U);
    const UdpBridgeConfig config = fake.config(0);
    EXPECT_EQ(config.bus.adapter, "pcan");
    EXPECT_EQ(config.bus.channel, "PCAN_USBBUS2");
    EXPECT_EQ(config.bus.nominal_bitrate, 1'000'000);
    EXPECT_EQ(config.bus.data_bitrate, 2'000'000);
    EXPECT_EQ(config.module_id, 12);
    EXPECT_EQ(config.udp_bind_port, 9100);
    EXPECT_EQ(config.udp_peer_port, 9101);
    EXPECT_EQ(status(), "运行中：ID 12");
    EXPECT_EQ(last_log(), "启动桥接：设备=pcan 通道=PCAN_USBBUS2 ID=12 UDP=127.0.0.1:9100->9101");
    EXPECT_EQ(buttons(), running);
    // Waiting for the bridge's first line before the stop fixes the order of the log; otherwise
    // that line could still be queued when the stop request is logged.
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));

    click("stop");
    EXPECT_EQ(status(), "正在停止...");
    EXPECT_EQ(last_log(), "已发送停止请求，等待桥接线程释放 CANFD 通道。");
    EXPECT_EQ(buttons(), stopping);
    EXPECT_TRUE(button("clear_log")->isEnabled());

    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"假桥接已停止", "桥接已停止。"}));
    EXPECT_EQ(buttons(), idle);
    // Longer than the 200 ms that a restart waits, so a restart armed by mistake would show up in
    // the count.
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 1U) << "a plain stop starts nothing";
}

// With no run to stop there is no delay either: the click itself starts the worker, which is why
// the count is read without waiting.
TEST_F(WindowTest, RepairWhileIdlePairsAtOnce) {
    type(module_id()->spin_box(), "7");
    click("repair");
    EXPECT_EQ(fake.starts(), 1U);
    // mid(1) skips the line that the window logs when it opens.
    EXPECT_EQ(log().mid(1), (QStringList{"当前未运行，直接配对模组 ID 7。",
                                         "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=7 "
                                         "UDP=127.0.0.1:9000->9001"}));
    EXPECT_EQ(status(), "运行中：ID 7");
    EXPECT_EQ(buttons(), running);
}

// The two buttons differ only in the line they log first; what follows is the same, so one test
// body serves both.
struct ApplyCase {
    const char* button;
    QString first_line;
};

TEST_F(WindowTest, ApplyOrRepairWhileRunningStopsThenRestartsWithTheNewForm) {
    const ApplyCase cases[] = {
        {"start", "正在停止当前桥接，随后按当前界面配置重新配对。"},
        {"repair", "正在重新配对模组 ID 5。"},
    };
    for (const auto& [which, first_line] : cases) {
        SCOPED_TRACE(which);
        // Every round starts on module 1, so the 5 seen after the restart can only come from the
        // form as it was changed during the run.
        type(module_id()->spin_box(), "1");
        click("start");
        // Both rounds share one window, so counts are taken relative to this point. The number of
        // starts is also the index of the restart's configuration: in the first round it is 1, and
        // config(1) belongs to the second start.
        const auto starts = fake.starts();
        const auto logged = log().size();
        type(module_id()->spin_box(), "5");

        click(which);
        EXPECT_EQ(buttons(), stopping);
        EXPECT_EQ(status(), "正在停止...");
        fake.wait_until_ended();
        window.poll_messages();
        // The window writes its own two lines during the click, while the bridge's lines wait in
        // the queue until a poll. That is why the bridge's start line comes after the stop request
        // here.
        EXPECT_EQ(log().mid(logged),
                  (QStringList{first_line, "已发送停止请求，等待桥接线程释放 CANFD 通道。",
                               "假桥接已启动", "假桥接已停止", "桥接已停止。"}));
        EXPECT_EQ(buttons(), idle) << "the restart waits 200 ms";
        EXPECT_EQ(fake.starts(), starts);

        ASSERT_TRUE(wait_for([&] { return fake.starts() == starts + 1; }));
        EXPECT_EQ(fake.config(starts).module_id, 5);
        // Five lines were logged since the mark, at logged + 0 to logged + 4, so the restart's
        // line is at logged + 5.
        EXPECT_EQ(log().value(logged + 5),
                  "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=5 UDP=127.0.0.1:9000->9001");
        EXPECT_EQ(status(), "运行中：ID 5");
        EXPECT_EQ(buttons(), running);

        // Brings the window back to idle, so that the next round's first click is a plain start
        // and not an apply.
        click("stop");
        ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    }
}

// The form must be checked before the stop is requested. In the opposite order a mistyped port
// would end a working run and leave nothing to replace it.
TEST_F(WindowTest, InvalidApplyWhileRunningLeavesTheRunAlone) {
    click("start");
    type(find<QLineEdit>("bind_port"), "x");
    click("start");
    ASSERT_EQ(dialogs.size(), 1U);
    EXPECT_EQ(dialogs[0].text, "桥接转发端口应为 1-65535 的整数");
    EXPECT_EQ(buttons(), running);
    EXPECT_EQ(status(), "运行中：ID 1");
    // Once the bridge's line has been shown, a stop request made by the click would be in the log
    // as well, so its absence below means something.
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    EXPECT_FALSE(log().contains("已发送停止请求，等待桥接线程释放 CANFD 通道。"));
}

// The way the scripted run ends, and the lines the window must add to its log for it.
struct EndCase {
    FakeBridge::Ending ending;
    QStringList lines;
};

TEST_F(WindowTest, RunThatEndsByItselfShowsOnlyTheFinalStatus) {
    const EndCase cases[] = {
        {FakeBridge::Ending::error, {"错误：AdapterOpenError: 打不开", "桥接已退出，退出码 1。"}},
        {FakeBridge::Ending::exit_code_3, {kUnconfirmedLine}},
    };
    for (const auto& [ending, lines] : cases) {
        fake.ending = ending;
        click("start");
        // Taken after the click, so the line announcing the start is not counted among the lines
        // of the end.
        const auto logged = log().size();
        fake.wait_until_ended();
        window.poll_messages();  // the error and the end in one poll
        EXPECT_EQ(log().mid(logged), lines);
        // Exit code 3 has a status of its own, for a module whose return was not confirmed; the
        // other case shows the plain exit code.
        EXPECT_EQ(status(), lines.last() == kUnconfirmedLine ? kUnconfirmedStatus
                                                             : QString("已停止，退出码 1"));
        EXPECT_EQ(buttons(), idle);
    }
    QTest::qWait(300);
    // Two is one start for each case.
    EXPECT_EQ(fake.starts(), 2U) << "no restart after a run that ended by itself";
}

TEST_F(WindowTest, ErrorEntryWhileRunningSetsTheFailedStatus) {
    fake.ending = FakeBridge::Ending::ignore_stop;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    // The test queues the error itself while the run goes on. Only the status changes: the buttons
    // follow the worker, which has not ended, so stop must remain available.
    fake.queue()->put(ErrorEntry{"TransportError: 发送失败\n第二行"});
    window.poll_messages();
    EXPECT_EQ(status(), "运行失败");
    EXPECT_EQ(last_log(), "错误：TransportError: 发送失败\n第二行");
    EXPECT_EQ(buttons(), running);
}

// With no worker to wait for, close() is accepted at once and the window reports its end within
// the call.
TEST_F(WindowTest, CloseWhileIdleEndsAtOnce) {
    QSignalSpy ended(&window, &CanfdBridgeGui::ended);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(window.has_ended());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, CloseWhileRunningWaitsForTheStopThenEnds) {
    QSignalSpy ended(&window, &CanfdBridgeGui::ended);
    fake.ending = FakeBridge::Ending::ignore_stop;  // so that the run outlasts both requests
    click("start");
    // False means that the close was refused. The window has to stay until the worker has ended,
    // and a second attempt only repeats the stop request.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(log().count("已发送停止请求，等待桥接线程释放 CANFD 通道。"), 2);
    EXPECT_EQ(status(), "正在停止...");
    EXPECT_EQ(buttons(), stopping);

    fake.release();
    fake.wait_until_ended();
    // The poll that sees the worker's end also completes the close: it hides the window and emits
    // the signal, once in spite of two attempts.
    window.poll_messages();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(window.has_ended());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(last_log(), "桥接已停止。");

    // the poll is not re-armed once it has ended the window
    fake.queue()->put(LogEntry{"来晚了"});
    QTest::qWait(250);
    EXPECT_EQ(last_log(), "桥接已停止。");
}

TEST_F(WindowTest, CloseWhileStoppingForAnApplyDropsTheRestart) {
    QSignalSpy ended(&window, &CanfdBridgeGui::ended);
    fake.ending = FakeBridge::Ending::ignore_stop;
    click("start");
    type(module_id()->spin_box(), "9");
    click("start");  // apply: stopping, with a configuration pending
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.close());
    // One request from the apply and one from each of the two closes.
    EXPECT_EQ(log().count("已发送停止请求，等待桥接线程释放 CANFD 通道。"), 3);

    click("clear_log");  // the log still acts while the others wait
    EXPECT_TRUE(find<QPlainTextEdit>("log")->toPlainText().isEmpty());

    QTest::qWait(250);  // a run that ignores the stop keeps the window open
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(buttons(), stopping);

    fake.release();
    ASSERT_TRUE(wait_for([&] { return ended.count() == 1; }));
    // No poll ran before the log was cleared, so the bridge's start line was still queued and now
    // comes first. No line announces a restart: the close dropped the pending configuration.
    EXPECT_EQ(log(), (QStringList{"假桥接已启动", "桥接已停止。"}));
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 1U);
}

// Covers the gap after an apply in which the old run has ended and the new one is still waiting
// out its 200 ms. The window counts as idle there, so it closes at once, and the waiting restart
// must go with it.
TEST_F(WindowTest, CloseWhileRestartArmedEndsWithoutRestart) {
    click("start");
    click("start");
    fake.wait_until_ended();
    window.poll_messages();
    EXPECT_EQ(buttons(), idle);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.has_ended());
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 1U);
}

// Two spans in which a worker's bookkeeping lags behind its thread; each still ends with one
// worker at a time.
TEST_F(WindowTest, StartWhileRestartArmedReplacesTheRestart) {
    click("start");
    click("start");
    fake.wait_until_ended();
    window.poll_messages();
    // A module number of its own shows that this start reads the form as it is now.
    type(module_id()->spin_box(), "3");
    click("start");
    // The first run and this one; the restart has not added a third.
    EXPECT_EQ(fake.starts(), 2U);
    EXPECT_EQ(status(), "运行中：ID 3");
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 2U) << "the armed restart must not start a second worker";
    EXPECT_EQ(buttons(), running);
}

TEST_F(WindowTest, StartAfterAnUnhandledEndSettlesItFirst) {
    fake.ending = FakeBridge::Ending::exit_code_3;
    click("start");
    fake.wait_until_ended();  // ended, but no poll has seen its "stopped" yet

    // Set before the click so that the new run lasts until it is stopped and cannot be confused
    // with the old one, which ended by itself.
    fake.ending = FakeBridge::Ending::on_stop;
    click("start");
    // The click handles the old worker's remaining messages before it starts the next one, so the
    // old end is logged first.
    EXPECT_EQ(log().mid(log().size() - 2),
              (QStringList{kUnconfirmedLine,
                           "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=1 "
                           "UDP=127.0.0.1:9000->9001"}));
    window.poll_messages();
    EXPECT_EQ(status(), "运行中：ID 1") << "the old end is not taken for the new worker's";
    EXPECT_EQ(buttons(), running);
}

TEST_F(WindowTest, LogFollowsItsEnd) {
    fake.ending = FakeBridge::Ending::ignore_stop;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    // Enough lines to overflow the view, all delivered by a single poll.
    for (int i = 0; i < 200; ++i) {
        fake.queue()->put(LogEntry{"第 " + std::to_string(i) + " 行"});
    }
    window.poll_messages();
    EXPECT_EQ(last_log(), "第 199 行");
    QScrollBar* bar = find<QPlainTextEdit>("log")->verticalScrollBar();
    // Without a range to scroll, value and maximum would both be 0 and the next check would pass
    // without proving anything.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, StopThatLeavesTheModuleOnCanfdSaysSo) {
    fake.ending = FakeBridge::Ending::unconfirmed;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == kUnconfirmedStatus; }));
    // The unconfirmed line takes the place of the usual closing line, although the stop was asked
    // for with the button.
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"假桥接已停止", kUnconfirmedLine}));
    EXPECT_EQ(buttons(), idle);
}

TEST_F(WindowTest, ReconnectSwitchReachesTheRunAndAnApplyTakesItsChange) {
    click("start");
    ASSERT_EQ(fake.starts(), 1U);
    EXPECT_TRUE(fake.config(0).reconnect);

    QTest::mouseClick(find<QCheckBox>("reconnect"), Qt::LeftButton);
    EXPECT_FALSE(find<QCheckBox>("reconnect")->isChecked());
    EXPECT_EQ(buttons(), running) << "a changed field waits for the apply";
    click("start");
    // No stop is clicked here: the apply stops the first run and starts the second after its
    // delay.
    ASSERT_TRUE(wait_for([&] { return fake.starts() == 2U; }));
    EXPECT_FALSE(fake.config(1).reconnect);
}

const QString kWaitingStatus = QStringLiteral("等待 CAN 盒恢复…");

PhaseEntry phase(RunPhase::Kind kind, std::int64_t module_id) {
    return PhaseEntry{{.kind = kind, .module_id = module_id}};
}

// The status follows the run's phases, with the module they name, and never its log: lines
// that read as a wait for the box or a resume change nothing.
TEST_F(WindowTest, StatusFollowsTheRunsPhasesNotItsLog) {
    using Kind = RunPhase::Kind;
    // Keeps the run alive after the stop click further down, so that phases can still be queued
    // while it is stopping.
    fake.ending = FakeBridge::Ending::ignore_stop;
    type(module_id()->spin_box(), "12");
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    type(module_id()->spin_box(), "5");  // typed, not applied: the run stays on module 12

    struct Step {
        WorkerMessage entry;
        QString status;
    };
    // The order matters: a log or bus status entry must leave the status of the step before it, so
    // each of them follows a phase whose status it could wrongly change.
    const Step steps[] = {
        // a start that finds its module silent, then paired
        {phase(Kind::opening, 12), "运行中：ID 12"},
        {phase(Kind::pairing, 12), "运行中：ID 12"},
        {phase(Kind::waiting_for_module, 12), "等待模组应答：ID 12…"},
        {LogEntry{"已恢复桥接：中断 3.0 秒后重新打开并配对成功（第 3 次重连）"},
         "等待模组应答：ID 12…"},
        {phase(Kind::relaying, 12), "运行中：ID 12"},
        // the box lost and back
        {phase(Kind::waiting_for_box, 12), kWaitingStatus},
        {LogEntry{"已恢复桥接：中断 3.0 秒后重新打开并配对成功（第 3 次重连）"}, kWaitingStatus},
        {StatusEntry{{.bus = {BusStateKind::active, 0, 0}}}, kWaitingStatus},
        {phase(Kind::relaying, 12), "运行中：ID 12"},
        {LogEntry{"等待 CAN 盒恢复：已关闭适配器，每秒重新打开并配对一次"}, "运行中：ID 12"},
        // each phase with the module it names
        {phase(Kind::waiting_for_module, 2), "等待模组应答：ID 2…"},
        {phase(Kind::relaying, 2), "运行中：ID 2"},
    };
    for (const auto& [entry, shown] : steps) {
        SCOPED_TRACE(std::string(message_kind(entry)) + " " + shown.toStdString());
        fake.queue()->put(entry);
        window.poll_messages();
        EXPECT_EQ(status(), shown);
        EXPECT_EQ(buttons(), running);
    }
    EXPECT_EQ(last_log(), "等待 CAN 盒恢复：已关闭适配器，每秒重新打开并配对一次")
        << "the log shows each line as it came";

    click("stop");  // stops a waiting run as any other
    // A phase that arrives late must not replace the stopping status, or the window would look as
    // if the stop had been forgotten.
    for (const Kind kind :
         {Kind::waiting_for_box, Kind::opening, Kind::waiting_for_module, Kind::relaying}) {
        fake.queue()->put(phase(kind, 12));
        window.poll_messages();
        EXPECT_EQ(status(), "正在停止...") << "a run being stopped shows no phase";
    }
    fake.release();
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(buttons(), idle);
}

TEST_F(WindowTest, WaitingRunThatEndsUnreleasedSaysSo) {
    fake.ending = FakeBridge::Ending::unconfirmed;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    fake.queue()->put(phase(RunPhase::Kind::waiting_for_box, 1));
    window.poll_messages();
    // Makes sure that the stop really begins from the waiting status, which the run's final status
    // then has to replace.
    ASSERT_EQ(status(), kWaitingStatus);
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == kUnconfirmedStatus; }));
    EXPECT_EQ(last_log(), kUnconfirmedLine);
}

}  // namespace
}  // namespace talo

// Widgets may be built only once a QApplication exists, so the tests run through the helper shared
// by the window test programs.
int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
