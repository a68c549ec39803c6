// The window on a screen with little room: a 1080p laptop at 175 %, whose offscreen screen main()
// sets up (1097 × 580 logical pixels); with the argument --at-150-percent, on a 1080p screen at
// 150 % (1280 × 720 logical pixels).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/bus_status_strip.hpp"
#include "gui/elided_label.hpp"
#include "gui/main_window.hpp"
#include "gui/settings_form.hpp"
#include "gui/window_size.hpp"
#include "settings_home.hpp"

QT_BEGIN_NAMESPACE
// QSize in test failures as text.
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " × " << size.height();
}
QT_END_NAMESPACE

namespace talo {

void PrintTo(const WindowSizes& sizes, std::ostream* out) {
    *out << "start ";
    PrintTo(sizes.start, out);
    *out << ", minimum ";
    PrintTo(sizes.minimum, out);
}

namespace {

TEST(WindowFit, SizesShrinkToTheScreenLessTheFrameAndNoFurther) {
    struct FitCase {
        const char* screen;
        QSize available;
        QSize frame;
        WindowSizes sizes;
    };
    const QSize frame = WINDOW_FRAME_ALLOWANCE;
    const FitCase cases[] = {
        {"1080p at 100 %", {1920, 1040}, frame, {{820, 640}, {720, 560}}},
        {"1080p at 150 %", {1280, 672}, frame, {{820, 624}, {720, 560}}},
        {"1080p at 175 %", {1097, 580}, frame, {{820, 532}, {720, 532}}},
        {"exactly room", {836, 688}, frame, {{820, 640}, {720, 560}}},
        {"a pixel short each way", {835, 687}, frame, {{819, 639}, {720, 560}}},
        {"narrow and low", {700, 500}, frame, {{684, 452}, {684, 452}}},
        {"no frame to leave room for", {800, 600}, {0, 0}, {{800, 600}, {720, 560}}},
        {"no screen at all", {0, 0}, frame, {{1, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_window_to_screen(c.available, c.frame), c.sizes) << c.screen;
    }
    EXPECT_EQ(fit_window_to_screen({1097, 580}), fit_window_to_screen({1097, 580}, frame));
}

// The screen main() sets up for the test program's run.
struct TestScreen {
    const char* name;
    QSize pixels;
    int dpi;
    QSize available;  // in logical pixels
};

// A 1080p laptop at 175 % as Windows sets one up: by the screen's DPI (1080p less the taskbar).
constexpr TestScreen kLaptopAt175{"a 1080p laptop at 175 %", {1920, 1015}, 168, {1097, 580}};
// A 1080p screen at 96 dpi that QT_SCALE_FACTOR=1.5 scales to 150 %, as a Linux desktop does.
constexpr TestScreen kFullHdAt150{"a 1080p screen at 150 %", {1920, 1080}, 96, {1280, 720}};
constexpr char kScale150[] = "1.5";

const TestScreen& test_screen() {
    return qgetenv("QT_SCALE_FACTOR") == kScale150 ? kFullHdAt150 : kLaptopAt175;
}

QRect shown_in(const QWidget& window, const QWidget& widget) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// The settings' fields tall enough for their text, which a window short of room squeezes first.
void expect_fields_whole(const QWidget& window) {
    for (const char* name :
         {"adapter", "channel", "model", "device_index", "bitrate", "bind_port", "peer_port"}) {
        const auto* field = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_GE(field->height(), field->fontMetrics().height() + 2) << name << " is cut";
    }
}

// The settings a window opens on: the remembered box with a long serial beside its button.
class RememberedBox {
public:
    RememberedBox() {
        settings_.setValue("bridge/model", "USBCANFD-800H");
        settings_.setValue("bridge/serial", "ZLG-3A5F00129C4B");
        settings_.sync();
    }
    ~RememberedBox() { settings_.clear(); }
    RememberedBox(const RememberedBox&) = delete;
    RememberedBox& operator=(const RememberedBox&) = delete;

private:
    QSettings settings_{QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("TALO"),
                        QStringLiteral("talo-canfd-bridge")};
};

TEST(WindowFit, WindowFitsTheScreenWithItsFrameAndKeepsItsControls) {
    SCOPED_TRACE(test_screen().name);
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_EQ(available, test_screen().available) << "the test's screen is not set up";
    const RememberedBox remembered;
    CanfdBridgeGui window(WindowHooks{.make_worker = {}, .show_error = {}});
    const WindowSizes fitted = fit_window_to_screen(available);
    EXPECT_EQ(window.size(), fitted.start);
    EXPECT_EQ(window.minimumSize(), fitted.minimum);
    EXPECT_LE(window.minimumSize().height() + WINDOW_FRAME_ALLOWANCE.height(), available.height());

    // At its starting size and even at its smallest the window shows its buttons whole and a
    // few lines of its log.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QSize size : {fitted.start, fitted.minimum}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }));
        window.layout()->activate();
        for (const char* name : {"start", "repair", "stop", "clear_log", "save_log"}) {
            const auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(window.rect().contains(shown_in(window, *button))) << name;
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name;
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
        }
        // The recording controls on the row of "断开后自动重连": whole in width, and as tall as
        // that switch (on the smallest screens the settings' rows give up a few pixels each).
        const auto* reconnect = window.findChild<QAbstractButton*>(QStringLiteral("reconnect"));
        ASSERT_NE(reconnect, nullptr);
        for (const char* name : {"record", "open_recording_folder"}) {
            const auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(window.rect().contains(shown_in(window, *button))) << name;
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name;
            EXPECT_GE(button->height(),
                      std::min(reconnect->height(), button->minimumSizeHint().height()))
                << name;
        }
        // the scan's button whole in width and, as the fields beside it, tall enough for its
        // text; beside it the serial, clear of it, whole or cut short with "…" where the fonts
        // leave too little room
        const auto* scan = window.findChild<QAbstractButton*>(QStringLiteral("scan_boxes"));
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(window.rect().contains(shown_in(window, *scan)));
        EXPECT_GE(scan->width(), scan->minimumSizeHint().width());
        EXPECT_GE(scan->height(), scan->fontMetrics().height() + 2);
        const auto* serial = window.findChild<ElidedLabel*>(QStringLiteral("serial"));
        ASSERT_NE(serial, nullptr);
        ASSERT_TRUE(serial->isVisible());
        const QString whole = QStringLiteral("序列号 ZLG-3A5F00129C4B");
        EXPECT_EQ(serial->full_text(), whole);
        EXPECT_EQ(serial->toolTip(), whole);
        const QString shown = serial->text();
        EXPECT_TRUE(shown == whole ||
                    (shown.endsWith(QStringLiteral("…")) && whole.startsWith(shown.chopped(1))))
            << shown.toStdString();
        EXPECT_LE(serial->fontMetrics().horizontalAdvance(shown), serial->contentsRect().width());
        EXPECT_TRUE(window.rect().contains(shown_in(window, *serial)));
        EXPECT_FALSE(shown_in(window, *serial).intersects(shown_in(window, *scan)));
        const auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("log"));
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(window.rect().contains(shown_in(window, *log)));
        EXPECT_GE(log->viewport()->height(), 3 * log->fontMetrics().lineSpacing());
        expect_fields_whole(window);
    }
}

// A short window closes the settings' rows up, and a taller one opens them again.
TEST(WindowFit, SettingsRowsCloseUpOnlyWhileTheWindowIsShort) {
    SCOPED_TRACE(test_screen().name);
    CanfdBridgeGui window(WindowHooks{.make_worker = {}, .show_error = {}});
    const auto* form = window.findChild<SettingsForm*>();
    ASSERT_NE(form, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize roomy = WINDOW_PREFERRED_SIZE + QSize(0, 100);
    for (const auto& [size, compact] :
         {std::pair{roomy, false},
          std::pair{fit_window_to_screen(test_screen().available).minimum, true},
          std::pair{roomy, false}}) {
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }));
        EXPECT_EQ(form->compact(), compact) << size.height();
    }

    // just room for the rows, until the pairing's hint wraps under the bus strip
    const QSize just_room(WINDOW_PREFERRED_SIZE.width(),
                          window.layout()->minimumSize().height() + 4);
    window.resize(just_room);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == just_room; }));
    EXPECT_FALSE(form->compact());
    auto* strip = window.findChild<BusStatusStrip*>(QStringLiteral("bus_status_strip"));
    ASSERT_NE(strip, nullptr);
    strip->show_phase(
        {.kind = RunPhase::Kind::waiting_for_module,
         .hint = "配对提示: 握手期间 CAN 总线状态为错误被动（发送错误计数=128 接收错误计数=0），"
                 "发出的帧无人应答；请检查接线、终端电阻，以及 CANFD 速率是否与模组一致"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->compact(); }));
    window.layout()->activate();
    expect_fields_whole(window);
}

// The labels of the bus strip, and its two dots.
constexpr const char* kStripFigures[] = {"bus_state",      "bus_counters",      "bus_load",
                                         "bus_rates",      "datagrams_dropped", "vantorel_state",
                                         "vantorel_rates", "vantorel_last"};
constexpr const char* kStripDots[] = {"bus_state_dot", "vantorel_dot"};

// Where each of the strip's dots, figures and chart that shows is shown, after checking that
// each is whole.
std::vector<QRect> shown_strip_parts(const QWidget& window, const BusStatusStrip& strip) {
    std::vector<QRect> shown;
    for (const char* name : kStripDots) {
        const auto* dot = strip.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(dot, nullptr) << name;
        if (dot == nullptr || !dot->isVisible()) {
            continue;
        }
        EXPECT_GE(dot->width(), dot->minimumSize().width()) << name;
        EXPECT_GE(dot->height(), dot->minimumSize().height()) << name;
        shown.push_back(shown_in(window, *dot));
    }
    for (const char* name : kStripFigures) {
        const auto* label = strip.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(label, nullptr) << name;
        if (label == nullptr || !label->isVisible()) {
            continue;
        }
        EXPECT_GE(label->width(), label->sizeHint().width()) << name << " is cut";
        EXPECT_GE(label->height(), label->sizeHint().height()) << name << " is cut";
        EXPECT_GE(label->height(), label->fontMetrics().height()) << name << " is cut";
        shown.push_back(shown_in(window, *label));
    }
    const auto* chart = strip.findChild<QWidget*>(QStringLiteral("traffic_chart"));
    EXPECT_NE(chart, nullptr);
    if (chart != nullptr && chart->isVisible()) {
        EXPECT_GE(chart->width(), chart->minimumSizeHint().width());
        EXPECT_GE(chart->height(), chart->minimumSizeHint().height());
        shown.push_back(shown_in(window, *chart));
    }
    return shown;
}

void expect_apart_and_inside(const QWidget& window, const std::vector<QRect>& shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(window.rect().contains(shown[i])) << i;
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i].intersects(shown[j])) << i << " and " << j;
        }
    }
}

// The bus strip with its widest figures, at the window's smallest and starting size: the dots and
// every figure whole, none over another or over the chart, and all of it inside the window.
TEST(WindowFit, BusStripShowsEveryFigureWholeAtTheSmallestWindow) {
    SCOPED_TRACE(test_screen().name);
    CanfdBridgeGui window(WindowHooks{.make_worker = {}, .show_error = {}});
    auto* strip = window.findChild<BusStatusStrip*>(QStringLiteral("bus_status_strip"));
    ASSERT_NE(strip, nullptr);
    strip->show_status({.bus = {BusStateKind::passive, 255, 255},
                        .bus_load_percent = 100,
                        .can_rx_per_second = 99'999,
                        .can_tx_per_second = 99'999,
                        .udp_rx_per_second = 99'999,
                        .udp_tx_per_second = 99'999,
                        .datagrams_dropped = 999'999,
                        .vantorel = VantorelReceiver::nobody,
                        .seconds_since_vantorel = 999});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WindowSizes fitted = fit_window_to_screen(test_screen().available);
    for (const QSize size : {fitted.minimum, fitted.start}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }));
        window.layout()->activate();
        const std::vector<QRect> shown = shown_strip_parts(window, *strip);
        EXPECT_EQ(shown.size(), std::size(kStripDots) + std::size(kStripFigures) + 1)
            << "every part shows";
        expect_apart_and_inside(window, shown);
    }
}

// A run waiting for its module: the pairing's hint wraps under the bus's figures, whole and clear
// of them, the settings' fields still show their text whole and the log keeps a few lines, at
// the window's smallest and starting size.
TEST(WindowFit, PairingHintWrapsUnderTheStripAndTheLogKeepsItsLines) {
    SCOPED_TRACE(test_screen().name);
    CanfdBridgeGui window(WindowHooks{.make_worker = {}, .show_error = {}});
    auto* strip = window.findChild<BusStatusStrip*>(QStringLiteral("bus_status_strip"));
    ASSERT_NE(strip, nullptr);
    strip->show_phase(
        {.kind = RunPhase::Kind::waiting_for_module,
         .bus = {BusStateKind::passive, 255, 255},
         .hint = "配对提示: 握手期间 CAN 总线状态为错误被动（发送错误计数=128 接收错误计数=0），"
                 "发出的帧无人应答；请检查接线、终端电阻，以及 CANFD 速率是否与模组一致"});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WindowSizes fitted = fit_window_to_screen(test_screen().available);
    for (const QSize size : {fitted.minimum, fitted.start}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }));
        window.layout()->activate();
        const auto* hint = strip->findChild<QLabel*>(QStringLiteral("pairing_hint"));
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(hint->isVisible());
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint is cut";
        EXPECT_GT(hint->height(), hint->fontMetrics().height()) << "wraps to more than a line";
        std::vector<QRect> shown = shown_strip_parts(window, *strip);
        EXPECT_EQ(shown.size(), 6U) << "the bus's dot and its five figures";
        shown.push_back(shown_in(window, *hint));
        expect_apart_and_inside(window, shown);
        expect_fields_whole(window);
        const auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("log"));
        ASSERT_NE(log, nullptr);
        EXPECT_GE(log->viewport()->height(), 3 * log->fontMetrics().lineSpacing());
    }
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    // No test reads or writes the user's own settings.
    const QTemporaryDir settings_home;
    if (!settings_home.isValid()) {
        return 1;
    }
    talo::gui_tests::keep_settings_in(settings_home);

    // Qt's offscreen platform with the one screen of test_screen(), and its scale. Chosen here
    // rather than by the test's environment, whose QT_ variables wine does not hand on to a
    // Windows program; the platform reads the file from the working folder, as a path with a
    // drive letter would not pass through its arguments.
    const std::string_view at_150_percent = "--at-150-percent";
    if (argc > 1 && argv[1] == at_150_percent) {
        qputenv("QT_SCALE_FACTOR", talo::kScale150);
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    const talo::TestScreen& shown_on = talo::test_screen();
    QFile screen(settings_home.filePath(QStringLiteral("screen.json")));
    if (!screen.open(QIODevice::WriteOnly) ||
        screen.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, )"
                                    R"("height": %2, "logicalDpi": %3}]})")
                         .arg(shown_on.pixels.width())
                         .arg(shown_on.pixels.height())
                         .arg(shown_on.dpi)
                         .toUtf8()) < 0) {
        return 1;
    }
    screen.close();
    const QString working_folder = QDir::currentPath();
    QDir::setCurrent(settings_home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    QApplication application(argc, argv);
    QDir::setCurrent(working_folder);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
