// The bus status strip: its figures follow a run's reports through the window's queue, grey out
// while no run relays, and its chart keeps the last minute; the pairing hint of a failed
// handshake reaches an error dialog.
#include <gtest/gtest.h>

// Before Qt's headers, whose "signals" keyword the module's header uses as a name.
#include "support/memory_module.hpp"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_run.hpp"
#include "bridge/handshake.hpp"
#include "gui/bus_status_strip.hpp"
#include "gui/bus_status_texts.hpp"
#include "gui/main_window.hpp"
#include "gui/traffic_chart.hpp"
#include "settings_home.hpp"
#include "transport/errors.hpp"

// QString lives in the global namespace, so this overload must too: GoogleTest finds PrintTo by
// argument-dependent lookup. With it a failed comparison prints the text as quoted UTF-8.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talo {
namespace {

using namespace std::chrono_literals;

// ---- the figures as text -----------------------------------------------------------------------

TEST(BusStatusTexts, LoadIsAWholePercentAndATraceIsBelowOne) {
    // The edges matter here: exactly 0 is "≈ 0 %", but a trace such as 0.004 must not read as
    // nothing, so it becomes "< 1 %". From 1 on the value is rounded, a half going up (12.5 gives
    // 13). Negative values and NaN count as 0.
    const struct {
        double percent;
        const char* text;
    } cases[] = {
        {0, "负载 ≈ 0 %"},     {0.004, "负载 < 1 %"},
        {0.99, "负载 < 1 %"},  {1, "负载 ≈ 1 %"},
        {12.5, "负载 ≈ 13 %"}, {99.6, "负载 ≈ 100 %"},
        {-3, "负载 ≈ 0 %"},    {std::numeric_limits<double>::quiet_NaN(), "负载 ≈ 0 %"},
    };
    for (const auto& [percent, text] : cases) {
        EXPECT_EQ(bus_load_text(percent), QString::fromUtf8(text)) << percent;
    }
}

TEST(BusStatusTexts, NumbersAreGroupedByThousands) {
    // Groups are counted from the right and the sign is no digit: -123456 has two full groups and
    // gives "-123 456", with no space after the minus.
    const struct {
        long long value;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},          {1000, "1 000"},
        {9998, "9 998"},   {100000, "100 000"},   {1234567, "1 234 567"},
        {-1234, "-1 234"}, {-123456, "-123 456"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(grouped_number(value), QString::fromUtf8(text)) << value;
    }
    // The largest 64-bit unsigned value does not fit a long long; converted to one it would come
    // out as -1. This holds grouped_number to handling unsigned counters in their full range.
    EXPECT_EQ(grouped_number(std::uint64_t{18'446'744'073'709'551'615U}),
              "18 446 744 073 709 551 615");
    EXPECT_EQ(frame_rates_text(9998, 100), "收 9 998 帧/s  发 100 帧/s");
    EXPECT_EQ(dropped_text(12345), "丢弃 12 345");
    EXPECT_EQ(datagram_rates_text(12345, 100), "收 12 345 包/s  发 100 包/s");
}

TEST(BusStatusTexts, TimeSinceVantorelIsInWholeSecondsRoundedDown) {
    // No value at all means nothing was ever received, which has its own text. Values that are not
    // a usable age still need a number: negative and NaN give 0, and infinity gives a fixed upper
    // bound, since converting an infinite double to an integer is undefined.
    const struct {
        std::optional<double> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, "未收到"},
        {0, "上次收到 0 秒前"},
        {0.999, "上次收到 0 秒前"},
        {3, "上次收到 3 秒前"},
        {3.99, "上次收到 3 秒前"},
        {7200.5, "上次收到 7 200 秒前"},
        {-0.5, "上次收到 0 秒前"},
        {std::numeric_limits<double>::quiet_NaN(), "上次收到 0 秒前"},
        {std::numeric_limits<double>::infinity(), "上次收到 10 000 000 000 秒前"},
    };
    for (const auto& [seconds, text] : cases) {
        // The value_or(-1) only labels a failing case in the message; -1 stands for the empty
        // optional there.
        EXPECT_EQ(vantorel_last_text(seconds), QString::fromUtf8(text)) << seconds.value_or(-1);
    }
}

// ---- the chart ---------------------------------------------------------------------------------

TEST(TrafficChart, KeepsTheLastMinuteWithOneGapPerPause) {
    TrafficChart chart;
    chart.add_gap();
    EXPECT_TRUE(chart.entries().empty()) << "nothing to break before the first second";

    // Seconds 0 to 74 and one gap after second 69 make 76 entries. A gap takes a place like a
    // second does, so keeping 60 drops the first 16: the front is second 16, and the gap, at
    // position 70 before, ends at 70 - 16 = 54.
    for (long long second = 0; second < 75; ++second) {
        chart.add_second({.received = second, .sent = 0});
        if (second == 69) {
            chart.add_gap();
            chart.add_gap();  // a pause is one gap, however often it is reported
        }
    }
    ASSERT_EQ(chart.entries().size(), std::size_t{TRAFFIC_CHART_SECONDS});
    EXPECT_EQ(chart.entries().front(), TrafficChart::Second({.received = 16, .sent = 0}));
    EXPECT_EQ(chart.entries().back(), TrafficChart::Second({.received = 74, .sent = 0}));
    EXPECT_EQ(chart.entries()[54], std::nullopt);
}

TEST(TrafficChart, ScaleTopIsTheLargestRateRoundedUpToOneTwoOrFive) {
    // Zero still needs a scale, so the top never falls below 10 here. A rate already on a step
    // keeps it (10 stays 10), while one above it moves to the next (2001 gives 5000).
    const struct {
        long long largest;
        long long top;
    } cases[] = {{0, 10}, {10, 10}, {11, 20}, {101, 200}, {2001, 5000}, {9998, 10000}};
    for (const auto& [largest, top] : cases) {
        TrafficChart chart;
        // The largest rate sits in the sent figure of the older second, and the newer one holds
        // only half of it, so the scale has to look at both directions and at more than the newest
        // entry.
        chart.add_second({.received = 1, .sent = largest});
        chart.add_second({.received = largest / 2, .sent = 0});
        EXPECT_EQ(chart.scale_top(), top) << largest;
    }
}

// Pixels of `image` within `area` that are close to `color`: the core of a drawn line.
int pixels_of(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor shown = image.pixelColor(x, y);
            // The three channel differences are added up and must stay below 40 in total. This
            // admits slight blending in a line's core but leaves out its faded edges and the other
            // line's colour.
            count += std::abs(shown.red() - color.red()) + std::abs(shown.green() - color.green()) +
                                 std::abs(shown.blue() - color.blue()) <
                             40
                         ? 1
                         : 0;
        }
    }
    return count;
}

TEST(TrafficChart, DrawsEachWayAtItsHeightWithTheNewestSecondAtTheRight) {
    TrafficChart chart;
    // The chart is never shown, so no layout gives it a size; the pixel areas below rely on this
    // one.
    chart.resize(400, 80);
    // a first half minute of frames received, then one of frames sent
    for (int second = 0; second < TRAFFIC_CHART_SECONDS; ++second) {
        const bool first_half = second < TRAFFIC_CHART_SECONDS / 2;
        chart.add_second({.received = first_half ? 5000 : 0, .sent = first_half ? 0 : 5000});
    }
    // grab() renders the widget off screen, so the test needs no visible window.
    const QImage image = chart.grab().toImage();
    // the upper half of each half minute, away from the names of the lines at the top right
    const QRect upper_left(20, 0, 160, image.height() / 2);
    // The left area covers x 20 to 179. Moved by 200 it covers 220 to 379, and cutting 60 from its
    // right edge leaves 220 to 319, clear of the line names.
    const QRect upper_right = upper_left.translated(200, 0).adjusted(0, 0, -60, 0);
    // At a largest rate of 5000 the active line runs in the upper half, while the other
    // direction's zero line stays at the bottom, outside the area. Hence many pixels of one colour
    // and none of the other, and swapped colours or a reversed time axis would fail.
    EXPECT_GT(pixels_of(image, upper_left, TRAFFIC_RECEIVED_COLOR), 50);
    EXPECT_EQ(pixels_of(image, upper_left, TRAFFIC_SENT_COLOR), 0);
    EXPECT_GT(pixels_of(image, upper_right, TRAFFIC_SENT_COLOR), 50);
    EXPECT_EQ(pixels_of(image, upper_right, TRAFFIC_RECEIVED_COLOR), 0);
}

// ---- the strip in the window -------------------------------------------------------------------

// What a run does in place of run_udp_bridge.
enum class FakeRun {
    until_stopped,       // relays until asked to stop
    unanswered_pairing,  // logs a hint and throws HandshakeTimeoutError
    failing_transport,   // throws a TransportError without a hint
    wrong_module_id,     // the real run on the in-memory module, which answers to ID 5 only
};

// Thrown by the fake run and looked for again in the dialog and the log, so both sides share this
// one string.
const std::string kTimeoutMessage =
    "等待 0x791 上的 进入 CANFD 调试 握手应答超时；期望 AB 81 01 FB";
// The fake run both logs this hint and attaches it to its exception, because the test expects it
// in the log as well as in the dialog.
const std::string kHint =
    "配对提示: 总线上没有节点应答（发送错误计数上升）；请检查接线、终端电阻和速率。";

// One call of the window's show_error hook, recorded instead of opening a modal dialog that would
// hold up the test.
struct Dialog {
    QString title;
    QString text;
};

// Colour families of the dot, by hue and saturation.
enum class Shade { green, amber, orange, red, grey };

// Saturation has to be tested first: Qt reports hue -1 for a colour without one, which the last
// line would take for red.
Shade shade_of(const QColor& color) {
    if (color.hsvSaturation() < 40) {
        return Shade::grey;
    }
    const int hue = color.hsvHue();
    if (hue >= 90 && hue <= 150) {
        return Shade::green;
    }
    if (hue >= 40 && hue <= 60) {
        return Shade::amber;
    }
    if (hue >= 15 && hue < 40) {
        return Shade::orange;
    }
    // Red lies on both sides of hue 0, so it needs two ranges. A hue in none of the bands, such as
    // 200, is returned as grey.
    return hue < 15 || hue >= 340 ? Shade::red : Shade::grey;
}

// What the strip shows; a hidden field as "(hidden)".
struct Figures {
    // The tests fill this struct by position, so the order of the fields is part of every expected
    // value below.
    QString state, counters, load, rates, dropped;
    Shade dot;
    bool operator==(const Figures&) const = default;
};

// Lets a failed comparison show all fields on one line. The dot is printed as the number of its
// Shade, from 0 for green to 4 for grey.
void PrintTo(const Figures& f, std::ostream* out) {
    *out << QStringList{f.state, f.counters, f.load, f.rates, f.dropped}
                .join(QStringLiteral(" | "))
                .toStdString()
         << " dot " << static_cast<int>(f.dot);
}

// What the strip shows of Vantorel's end.
struct Vantorel {
    QString state, rates, last;
    Shade dot;
    bool operator==(const Vantorel&) const = default;
};

void PrintTo(const Vantorel& v, std::ostream* out) {
    *out << QStringList{v.state, v.rates, v.last}.join(QStringLiteral(" | ")).toStdString()
         << " dot " << static_cast<int>(v.dot);
}

// Runs the real window with its worker's run function replaced by run(). A click on Start makes
// the window call make_worker, which keeps the message queue and hands run() to a BridgeWorker;
// what run() then does depends on next_run. Tests either wait for the window to react to that run
// or put entries into the same queue with report().
class StripTest : public ::testing::Test {
protected:
    StripTest()
        : window(WindowHooks{
              .make_worker =
                  [this](const UdpBridgeConfig& config, std::shared_ptr<MessageQueue> queue) {
                      // Copied before the queue is moved into the worker below; afterwards the
                      // parameter would be empty.
                      queue_ = queue;
                      ++active_runs;  // before the thread starts, so that the end waits for it
                      return std::make_unique<BridgeWorker>(
                          config, std::move(queue),
                          [this](const UdpBridgeConfig& c) { return run(c); });
                  },
              .show_error =
                  [this](const QString& title, const QString& text) {
                      dialogs.push_back({title, text});
                  }}) {
        window.show();
        // The visibility checks and grabs below need a window that is really up. EXPECT is used
        // because GoogleTest's fatal ASSERT macros contain a return and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A run uses this fixture's members from the worker's side, so none of them may be destroyed
    // before it has left run(). Setting stop_runs ends a relaying fake even when a test finished
    // without clicking Stop.
    ~StripTest() override {
        stop_runs = true;
        while (active_runs > 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    // The name is the widget's objectName, and its class has to match T too. Parts that are only
    // grabbed or checked for visibility are therefore looked up as plain QWidget.
    template <typename T = QLabel>
    T* find(const char* name) {
        auto* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) { return find(name)->text(); }
    QString status() { return text("status"); }
    // Reads the colour from the drawn widget and not from a property, so the test sees what a user
    // sees. The centre pixel is away from the dot's blended edge.
    Shade dot(const char* name = "bus_state_dot") {
        const QImage shown = find<QWidget>(name)->grab().toImage();
        return shade_of(shown.pixelColor(shown.width() / 2, shown.height() / 2));
    }
    // The pairing's hint under the figures, or "(hidden)". It stands in place of Vantorel's end
    // and the chart.
    QString hint() {
        // Each call also checks the exchange: the Vantorel part and the chart must be visible
        // exactly when the hint is not.
        auto* label = find("pairing_hint");
        const bool shown = label->isVisible();
        EXPECT_NE(find<QWidget>("vantorel_part")->isVisible(), shown);
        EXPECT_NE(find<QWidget>("traffic_chart")->isVisible(), shown);
        return shown ? label->text() : QStringLiteral("(hidden)");
    }
    const TrafficChart& chart() { return *find<TrafficChart>("traffic_chart"); }

    void start(FakeRun how) {
        // Has to be set before the click, as the run started by the click reads it.
        next_run = how;
        QTest::mouseClick(find<QPushButton>("start"), Qt::LeftButton);
    }
    // Hands the window an entry as its worker would and has it drain its queue.
    void report(WorkerMessage message) {
        // Needs a start() before it, since queue_ is set only when a worker is made. Polling
        // directly means the window has handled the entry when this returns, so tests can compare
        // at once without waiting.
        queue_->put(std::move(message));
        window.poll_messages();
    }
    bool wait_for(const std::function<bool()>& condition) {
        // qWaitFor handles events while it waits, so the window keeps working; it returns false if
        // the condition does not hold within 5 seconds.
        return QTest::qWaitFor(condition, 5000);
    }
    // Lets every event posted so far, and those they post at once, be handled.
    void settle_posted_events() {
        // For tests that expect something not to happen: a dialog already on its way gets its
        // chance to appear before they count. The lambda refers to this local, which is why the
        // function waits for it before returning.
        bool reached = false;
        QTimer::singleShot(0, &window, [&reached] { reached = true; });
        ASSERT_TRUE(wait_for([&] { return reached; }));
    }

    Figures shown() {
        // Only the counters can be hidden on their own here; the other fields are read whether
        // visible or not.
        auto* counters = find("bus_counters");
        return {text("bus_state"),
                counters->isVisible() ? counters->text() : QStringLiteral("(hidden)"),
                text("bus_load"),
                text("bus_rates"),
                text("datagrams_dropped"),
                dot()};
    }
    // The dashes mean "not known" and differ from a reported zero: a run that reports no traffic
    // shows "收 0 帧/s", not "收 — 帧/s".
    const Figures idle{"未知", "(hidden)", "负载 —", "收 — 帧/s  发 — 帧/s", "丢弃 —", Shade::grey};

    Vantorel vantorel() {
        return {text("vantorel_state"), text("vantorel_rates"), text("vantorel_last"),
                dot("vantorel_dot")};
    }
    // "上次收到 — 秒前" means that no run has reported yet, whereas a report without a time since
    // Vantorel gives "未收到".
    const Vantorel vantorel_idle{"Vantorel：未知", "收 — 包/s  发 — 包/s", "上次收到 — 秒前",
                                 Shade::grey};

    // These three are shared between the test and the run on the worker's thread, hence atomics.
    std::atomic<FakeRun> next_run{FakeRun::until_stopped};
    std::atomic<bool> stop_runs{false};
    std::atomic<int> active_runs{0};
    std::vector<Dialog> dialogs;
    // Declared after the members its hooks and runs use, so it is built after them and destroyed
    // before them.
    CanfdBridgeGui window;

private:
    // Replaces run_udp_bridge: the returned number is the run's exit code, and an exception ends
    // the run as a failure that the worker reports to the window.
    int run(const UdpBridgeConfig& config) {
        // Takes back the increment of make_worker on every way out, including the cases that
        // throw. Without it the fixture's destructor would wait forever.
        struct Leave {
            std::atomic<int>& active;
            ~Leave() { --active; }
        } leave{active_runs};
        switch (next_run.load()) {
            case FakeRun::unanswered_pairing:
                config.log_handler(kHint);
                throw HandshakeTimeoutError(kTimeoutMessage, kHint);
            case FakeRun::failing_transport:
                throw TransportError("周立功设备离线 USBCANFD_200U:0:0");
            case FakeRun::wrong_module_id: {
                // The window's configuration is const, so a copy is changed: loopback with port 0,
                // where the system picks a free port, avoids clashes with other programs, and the
                // short handshake times make an unanswered pairing end within milliseconds.
                UdpBridgeConfig local = config;
                local.udp_bind_host = "127.0.0.1";
                local.udp_bind_port = 0;
                local.handshake_timeout_ms = 20;
                local.handshake_interval_ms = 1;
                // Answers to ID 5 while the window's form asks for ID 1. It outlives the bridge
                // run, whose adapter factory refers to it.
                testing::MemoryModule module(5);
                // A healthy bus without errors leaves the silent module as the only thing wrong.
                module.set_bus_state(BusState{BusStateKind::active, 0, 0});
                return run_udp_bridge(
                    local, [&module](const std::string&) { return module.make_adapter(); });
            }
            case FakeRun::until_stopped:
                config.log_handler("假桥接已启动");
                // The wait on the stop event is also the loop's pause. The Stop button ends it
                // through the event, the fixture's destructor through stop_runs.
                while (!config.stop_event->wait_for(1ms) && !stop_runs) {
                }
                return 0;
        }
        // Each case above returns or throws, so this only gives the function a value at its end.
        return 1;
    }

    // Replaced at every start(), so report() reaches the queue of the latest run.
    std::shared_ptr<MessageQueue> queue_;
};

TEST_F(StripTest, FiguresFollowEachReportAndGreyOutWhenTheRunEnds) {
    EXPECT_EQ(shown(), idle) << "before any run";
    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    // A running bridge is not enough to fill the strip: the figures stay grey until the first
    // StatusEntry arrives.
    EXPECT_EQ(shown(), idle) << "before the run's first report";

    struct ReportCase {
        BridgeStatus status;
        Figures figures;
    };
    // Each report replaces all figures of the one before. The third leaves out the dropped count
    // and shows 0 again after the 3 of the second, so the strip shows the reported number and adds
    // nothing up. A missing error counter is left out of the text, and with neither counter the
    // field is hidden.
    const ReportCase cases[] = {
        {{.bus = {BusStateKind::active, 0, 0},
          .bus_load_percent = 23.4,
          .can_rx_per_second = 9998,
          .can_tx_per_second = 100},
         {"正常", "发送错误 0  接收错误 0", "负载 ≈ 23 %", "收 9 998 帧/s  发 100 帧/s", "丢弃 0",
          Shade::green}},
        {{.bus = {BusStateKind::warning, 96, std::nullopt},
          .bus_load_percent = 0.3,
          .can_rx_per_second = 0,
          .can_tx_per_second = 12,
          .datagrams_dropped = 3},
         {"警告", "发送错误 96", "负载 < 1 %", "收 0 帧/s  发 12 帧/s", "丢弃 3", Shade::amber}},
        {{.bus = {BusStateKind::passive, 128, 0}},
         {"错误被动", "发送错误 128  接收错误 0", "负载 ≈ 0 %", "收 0 帧/s  发 0 帧/s", "丢弃 0",
          Shade::orange}},
        {{.bus = {BusStateKind::bus_off, std::nullopt, 7}, .datagrams_dropped = 1'234'567},
         {"总线关闭", "接收错误 7", "负载 ≈ 0 %", "收 0 帧/s  发 0 帧/s", "丢弃 1 234 567",
          Shade::red}},
        {{.bus = {}, .bus_load_percent = 5, .can_rx_per_second = 40, .can_tx_per_second = 40},
         {"未知", "(hidden)", "负载 ≈ 5 %", "收 40 帧/s  发 40 帧/s", "丢弃 0", Shade::grey}},
    };
    for (const auto& [report_status, figures] : cases) {
        report(StatusEntry{report_status});
        EXPECT_EQ(shown(), figures);
    }
    // One report makes one second on the chart, so five cases give five entries.
    ASSERT_EQ(chart().entries().size(), std::size(cases));
    EXPECT_EQ(chart().entries().front(), TrafficChart::Second({.received = 9998, .sent = 100}));

    QTest::mouseClick(find<QPushButton>("stop"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(shown(), idle);
    ASSERT_EQ(chart().entries().size(), std::size(cases) + 1) << "the chart keeps its history";
    EXPECT_EQ(chart().entries().back(), std::nullopt) << "and breaks where the run ended";
}

// The module ID is always 1, the one the form starts with. Without further arguments the phase
// carries an unknown bus state and an empty hint, as a phase that learned nothing of the bus
// would.
PhaseEntry phase(RunPhase::Kind kind, BusState bus = {}, const std::string& hint = {}) {
    return PhaseEntry{{.kind = kind, .module_id = 1, .bus = bus, .hint = hint}};
}

TEST_F(StripTest, GreysWhileTheRunWaitsForItsBoxAndShowsTheResumedRunsReports) {
    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    const BridgeStatus relaying{.bus = {BusStateKind::active, 0, 0},
                                .can_rx_per_second = 50,
                                .vantorel = VantorelReceiver::receiving};
    report(StatusEntry{relaying});
    ASSERT_EQ(shown().state, "正常");

    report(phase(RunPhase::Kind::waiting_for_box));
    EXPECT_EQ(shown(), idle);
    EXPECT_EQ(vantorel(), vantorel_idle);
    // None of these phases may bring back the figures from before the interruption, which would
    // pass for current ones; only a new report does.
    for (const auto kind :
         {RunPhase::Kind::opening, RunPhase::Kind::pairing, RunPhase::Kind::relaying}) {
        report(phase(kind));
        EXPECT_EQ(shown(), idle) << "until the resumed run reports";
    }
    report(StatusEntry{relaying});
    EXPECT_EQ(shown().state, "正常");
    // One second, one gap and one second: the four phases in between add a single break.
    EXPECT_EQ(chart().entries().size(), 3U);
    EXPECT_EQ(chart().entries()[1], std::nullopt);

    // a log line that reads as the wait for the box is only a log line
    report(LogEntry{"等待 CAN 盒恢复：已关闭适配器，每秒重新打开并配对一次"});
    EXPECT_EQ(shown().state, "正常");
}

const std::string kModuleSilentHint =
    "配对提示: 握手期间 CAN 总线状态为正常（发送错误计数=0 接收错误计数=0），发出的帧已被应答，"
    "但模组没有回答；请检查模组 ID 是否正确、模组是否上电";

TEST_F(StripTest, WaitingForTheModuleShowsTheBusStateAndTheHintUntilItAnswers) {
    using Kind = RunPhase::Kind;
    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    const QString hint_text = QString::fromStdString(kModuleSilentHint);
    // The bus state and its counters come with the phase entry itself, while load, rates and drops
    // need a report and stay dashes.
    const Figures waiting{
        "正常", "发送错误 0  接收错误 0", "负载 —", "收 — 帧/s  发 — 帧/s", "丢弃 —", Shade::green};
    const Figures waiting_passive{"错误被动", "发送错误 128  接收错误 0",
                                  "负载 —",   "收 — 帧/s  发 — 帧/s",
                                  "丢弃 —",   Shade::orange};

    struct Step {
        const char* what;
        WorkerMessage entry;
        Figures figures;
        QString hint;
    };
    // The steps run in order on one window, and each relies on what the last one left. Opening and
    // pairing change nothing, so the strip does not flicker at every retry. Relaying removes the
    // hint but keeps the last bus state until a report replaces it. A wait with an unknown state
    // clears the state, and a report alone is enough to remove the hint.
    const Step steps[] = {
        {"the first unanswered pairing",
         phase(Kind::waiting_for_module, {BusStateKind::active, 0, 0}, kModuleSilentHint), waiting,
         hint_text},
        {"the next attempt opens the box", phase(Kind::opening), waiting, hint_text},
        {"and pairs", phase(Kind::pairing), waiting, hint_text},
        {"a newer bus state, the same hint",
         phase(Kind::waiting_for_module, {BusStateKind::passive, 128, 0}, kModuleSilentHint),
         waiting_passive, hint_text},
        {"the module answers", phase(Kind::relaying), waiting_passive, "(hidden)"},
        {"the first report",
         StatusEntry{{.bus = {BusStateKind::active, 0, 0}, .can_rx_per_second = 9}},
         {"正常", "发送错误 0  接收错误 0", "负载 ≈ 0 %", "收 9 帧/s  发 0 帧/s", "丢弃 0",
          Shade::green},
         "(hidden)"},
        {"silent again",
         phase(Kind::waiting_for_module, {}, kModuleSilentHint),
         {"未知", "(hidden)", "负载 —", "收 — 帧/s  发 — 帧/s", "丢弃 —", Shade::grey},
         hint_text},
        {"a report without a relaying phase",
         StatusEntry{{.bus = {BusStateKind::warning, 96, 0}}},
         {"警告", "发送错误 96  接收错误 0", "负载 ≈ 0 %", "收 0 帧/s  发 0 帧/s", "丢弃 0",
          Shade::amber},
         "(hidden)"},
    };
    for (const auto& [what, entry, figures, hint_shown] : steps) {
        // Names the step in every failure below, including those raised inside hint().
        SCOPED_TRACE(what);
        report(entry);
        EXPECT_EQ(shown(), figures);
        EXPECT_EQ(hint(), hint_shown);
        // A QLabel without word wrap asks for the width of its whole line, and this long hint
        // would stretch the window.
        EXPECT_TRUE(find("pairing_hint")->wordWrap());
    }
    // Only the two reports add seconds. The first wait leaves no gap because the chart was still
    // empty; the later one breaks it between the two.
    EXPECT_EQ(chart().entries(),
              (std::deque<TrafficChart::Entry>{TrafficChart::Second{9, 0}, std::nullopt,
                                               TrafficChart::Second{0, 0}}))
        << "no traffic while the module is silent";

    // the hint goes with the run, whether it is stopped or fails
    report(phase(Kind::waiting_for_module, {BusStateKind::active, 0, 0}, kModuleSilentHint));
    ASSERT_EQ(hint(), hint_text);
    QTest::mouseClick(find<QPushButton>("stop"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(shown(), idle);
    EXPECT_EQ(hint(), "(hidden)");

    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    report(phase(Kind::waiting_for_module, {BusStateKind::active, 0, 0}, kModuleSilentHint));
    ASSERT_EQ(hint(), hint_text);
    // The fake run itself has not failed and no Stop follows; stop_runs in the destructor lets its
    // loop end.
    report(ErrorEntry{"TransportError: 周立功设备离线 USBCANFD_200U:0:0"});
    EXPECT_EQ(status(), "运行失败");
    EXPECT_EQ(shown(), idle);
    EXPECT_EQ(hint(), "(hidden)");
}

// The real run, resuming (the form's default), on a box that is fine with a module that answers
// to another ID: the window says it waits for the module, never for the box, and shows the bus
// and the hint.
TEST_F(StripTest, WrongModuleIdWithResumingWaitsForTheModuleOnAFineBox) {
    start(FakeRun::wrong_module_id);
    ASSERT_TRUE(wait_for([&] { return status() == "等待模组应答：ID 1…"; }))
        << status().toStdString();
    EXPECT_EQ(shown().state, "正常");
    EXPECT_EQ(shown().dot, Shade::green);
    // Only the prefix is compared, because the rest of the text is put together by the real run.
    EXPECT_TRUE(hint().startsWith("配对提示: ")) << hint().toStdString();
    const QString log = find<QPlainTextEdit>("log")->toPlainText();
    EXPECT_TRUE(log.contains("等待模组应答：模组 ID 1 没有回答，每秒重新配对一次"));
    EXPECT_FALSE(log.contains("等待 CAN 盒恢复"));
    EXPECT_TRUE(dialogs.empty());
    QTest::mouseClick(find<QPushButton>("stop"), Qt::LeftButton);
    // Unlike the fake runs, the real one ends with a status saying that the module is still in the
    // CANFD debugging channel.
    ASSERT_TRUE(wait_for([&] { return status() == "已停止：模块仍在 CANFD 调试通道"; }))
        << status().toStdString();
    EXPECT_EQ(hint(), "(hidden)");
}

TEST_F(StripTest, VantorelPartShowsWhetherAProgramReceivesAndTheDatagrams) {
    EXPECT_EQ(vantorel(), vantorel_idle) << "before any run";
    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    EXPECT_EQ(vantorel(), vantorel_idle) << "before the run's first report";

    struct ReportCase {
        BridgeStatus status;
        Vantorel shown;
    };
    // Sending at full rate does not count as being received: the second case sends 10 000
    // datagrams a second and still shows nobody. The third has no time since Vantorel and gives
    // "未收到"; 3.7 seconds are rounded down to 3.
    const ReportCase cases[] = {
        {{.udp_rx_per_second = 12,
          .udp_tx_per_second = 100,
          .vantorel = VantorelReceiver::receiving,
          .seconds_since_vantorel = 3.7},
         {"Vantorel：接收中", "收 12 包/s  发 100 包/s", "上次收到 3 秒前", Shade::green}},
        {{.udp_rx_per_second = 0,
          .udp_tx_per_second = 10'000,
          .vantorel = VantorelReceiver::nobody,
          .seconds_since_vantorel = 0.2},
         {"Vantorel：无人接收", "收 0 包/s  发 10 000 包/s", "上次收到 0 秒前", Shade::orange}},
        {{.udp_tx_per_second = 9998, .vantorel = VantorelReceiver::unknown},
         {"Vantorel：未知", "收 0 包/s  发 9 998 包/s", "未收到", Shade::grey}},
        {{.udp_rx_per_second = 1'234'567,
          .vantorel = VantorelReceiver::receiving,
          .seconds_since_vantorel = 0},
         {"Vantorel：接收中", "收 1 234 567 包/s  发 0 包/s", "上次收到 0 秒前", Shade::green}},
    };
    for (const auto& [report_status, shown_part] : cases) {
        report(StatusEntry{report_status});
        EXPECT_EQ(vantorel(), shown_part);
    }
    // the same green and orange as the bus states "正常" and "错误被动"
    EXPECT_EQ(vantorel_color(VantorelReceiver::receiving), bus_state_color(BusStateKind::active));
    EXPECT_EQ(vantorel_color(VantorelReceiver::nobody), bus_state_color(BusStateKind::passive));
    EXPECT_EQ(vantorel_color(VantorelReceiver::unknown), bus_state_color(BusStateKind::unknown));

    report(phase(RunPhase::Kind::waiting_for_module, {BusStateKind::active, 0, 0}, "提示"));
    EXPECT_EQ(hint(), "提示");
    EXPECT_EQ(vantorel(), vantorel_idle) << "nothing known of Vantorel while the module is silent";
    report(phase(RunPhase::Kind::relaying));
    EXPECT_EQ(vantorel(), vantorel_idle) << "until the run reports";
    // vantorel() reads its texts even when they are hidden, so the return of the part after the
    // hint needs a check of its own.
    EXPECT_TRUE(find<QWidget>("vantorel_dot")->isVisible());
    // Fills the part again first, so that the next phase has something to clear; the same goes for
    // the report before Stop.
    report(StatusEntry{cases[0].status});
    report(phase(RunPhase::Kind::waiting_for_box));
    EXPECT_EQ(vantorel(), vantorel_idle);
    report(StatusEntry{cases[0].status});
    QTest::mouseClick(find<QPushButton>("stop"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(vantorel(), vantorel_idle);
}

TEST_F(StripTest, UnansweredPairingShowsItsHintInADialogAndOtherErrorsDoNot) {
    start(FakeRun::unanswered_pairing);
    ASSERT_TRUE(wait_for([&] { return !dialogs.empty(); }));
    ASSERT_EQ(dialogs.size(), 1U);
    EXPECT_EQ(dialogs[0].title, "配对失败");
    // The dialog holds the error as the log words it, then an empty line, then the hint.
    EXPECT_EQ(dialogs[0].text,
              QString::fromStdString("TransportError: " + kTimeoutMessage + "\n\n" + kHint));
    // the log tells it as before: the run's hint line, then the error
    const QString log = find<QPlainTextEdit>("log")->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromStdString(kHint + "\n")));
    EXPECT_TRUE(
        log.contains(QString::fromStdString("] 错误：TransportError: " + kTimeoutMessage + "\n")));
    // A run that ends with an exception is shown with exit code 1.
    ASSERT_TRUE(wait_for([&] { return status() == "已停止，退出码 1"; }));
    EXPECT_EQ(shown(), idle);

    start(FakeRun::failing_transport);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止，退出码 1"; }));
    // The count below must stay at one, which proves something only after a late dialog has had
    // time to arrive.
    settle_posted_events();
    EXPECT_EQ(dialogs.size(), 1U) << "an error without a hint only goes to the log";

    // a hint belongs to its own run: it never reaches the error of a later one
    start(FakeRun::until_stopped);
    ASSERT_TRUE(wait_for([&] { return status() == "运行中：ID 1"; }));
    // This run gets a hint but ends without an error, so the hint is never used. The failing run
    // after it must not pick it up and open a second dialog.
    report(HintEntry{kHint});
    QTest::mouseClick(find<QPushButton>("stop"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    start(FakeRun::failing_transport);
    ASSERT_TRUE(wait_for([&] { return status() == "已停止，退出码 1"; }));
    settle_posted_events();
    EXPECT_EQ(dialogs.size(), 1U);
}

}  // namespace
}  // namespace talo

// GoogleTest's stock main would not do: the widgets need a QApplication, and the settings must be
// redirected before a window reads them.
int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
