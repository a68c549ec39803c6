#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/form_input.hpp"
#include "gui/log_view.hpp"
#include "gui/main_window.hpp"
#include "gui/module_id_control.hpp"
#include "settings_home.hpp"
#include "transport/errors.hpp"

// QString in test failures as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talo {
namespace {

using namespace std::chrono_literals;

// ---- reading numbers typed into the form -------------------------------------------------------

struct ParseCase {
    QString text;
    std::optional<std::string> number;  // TypedInteger::text(), or nothing when refused
};

TEST(ParseInteger, AcceptsSignsUnderscoresAndUnicodeDigits) {
    const ParseCase cases[] = {
        {"12", "12"},
        {" 12 ", "12"},
        {"\t\u3000 42\n", "42"},  // ideographic space too
        {"+7", "7"},
        {"-5", "-5"},
        {"-0", "0"},
        {"007", "7"},
        {"1_000", "1000"},
        {"1_2_3", "123"},
        {"\uFF11\uFF12", "12"},                   // full-width
        {"\u0663\u0660", "30"},                   // Arabic-Indic
        {QString::fromUcs4(U"\U0001D7D3"), "5"},  // outside the basic plane
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
        {"+-1", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"\u00B2", std::nullopt},  // superscript two is a digit, but no decimal one
    };
    for (const auto& [text, expected] : cases) {
        const auto number = parse_integer(text);
        ASSERT_EQ(number.has_value(), expected.has_value()) << text.toStdString();
        if (number) {
            EXPECT_EQ(number->text(), *expected) << text.toStdString();
        }
    }
}

TEST(ParseInteger, ValueFitsSixtyFourBitsOrIsAbsent) {
    EXPECT_EQ(parse_integer("9223372036854775807")->value(), INT64_MAX);
    EXPECT_EQ(parse_integer("-9223372036854775808")->value(), INT64_MIN);
    EXPECT_EQ(parse_integer("9223372036854775808")->value(), std::nullopt);
    EXPECT_EQ(parse_integer("-9223372036854775809")->saturated(), INT64_MIN);
}

struct ReadCase {
    QString text;
    std::variant<std::int64_t, std::string> result;  // the value or the message
};

TEST(ReadInt, RefusesTextThenRange) {
    const ReadCase cases[] = {
        {" 12 ", 12},
        {"1", 1},
        {"127", 127},
        {"０", "模组 ID应为 1-127，当前为 0"},
        {"128", "模组 ID应为 1-127，当前为 128"},
        {"-3", "模组 ID应为 1-127，当前为 -3"},
        {"99_999_999_999_999_999_999", "模组 ID应为 1-127，当前为 99999999999999999999"},
        {"abc", "模组 ID应为 1-127 的整数"},
        {"", "模组 ID应为 1-127 的整数"},
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text.toStdString());
        if (const auto* value = std::get_if<std::int64_t>(&result)) {
            EXPECT_EQ(read_int("模组 ID", text, 1, 127), *value);
            continue;
        }
        try {
            read_int("模组 ID", text, 1, 127);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), std::get<std::string>(result));
        }
    }
}

// ---- the window --------------------------------------------------------------------------------

// Bridge runs in place of run_udp_bridge, scripted by the test.
class FakeBridge {
public:
    enum class Ending {
        on_stop,      // logs, waits for the stop request, logs again, returns 0
        ignore_stop,  // waits until the test releases it, returns 0
        error,        // throws AdapterOpenError at once
        exit_code_3,  // returns 3 at once
        unconfirmed,  // as on_stop, but returns 3: the module did not confirm the switch to USB
    };

    ~FakeBridge() {
        // the runs use this object: let every one end first
        release();
        while (active_ > 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::atomic<Ending> ending{Ending::on_stop};

    WindowHooks::MakeWorker factory() {
        return [this](const UdpBridgeConfig& config, std::shared_ptr<MessageQueue> messages) {
            const std::lock_guard lock(mutex_);
            queue_ = messages;
            configs_.push_back(config);
            ++active_;  // counted before the thread starts, so that the destructor waits for it
            auto worker = std::make_unique<BridgeWorker>(
                config, std::move(messages), [this](const UdpBridgeConfig& c) { return run(c); });
            last_ = worker.get();
            return worker;
        };
    }

    std::size_t starts() const {
        const std::lock_guard lock(mutex_);
        return configs_.size();
    }
    UdpBridgeConfig config(std::size_t index) const {
        const std::lock_guard lock(mutex_);
        return configs_.at(index);
    }
    // The window's queue, to put entries as a worker would.
    std::shared_ptr<MessageQueue> queue() const {
        const std::lock_guard lock(mutex_);
        return queue_;
    }
    void release() { released_ = true; }

    // Waits until the last worker's thread has ended, which it does only after queuing its
    // "stopped" entry. The window drops a worker only in a poll, so the test must not let events
    // run between starting the worker and this call.
    void wait_until_ended() const {
        while (last_ != nullptr && last_->running()) {
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    int run(const UdpBridgeConfig& config) {
        struct Leave {
            std::atomic<int>& active;
            ~Leave() { --active; }
        } leave{active_};
        switch (ending.load()) {
            case Ending::error:
                throw AdapterOpenError("打不开");
            case Ending::exit_code_3:
                return 3;
            case Ending::ignore_stop:
                config.log_handler("假桥接已启动");
                while (!released_) {
                    std::this_thread::sleep_for(1ms);
                }
                return 0;
            case Ending::on_stop:
            case Ending::unconfirmed:
                config.log_handler("假桥接已启动");
                while (!config.stop_event->wait_for(1ms) && !released_) {
                }
                config.log_handler("假桥接已停止");
                return ending.load() == Ending::unconfirmed ? 3 : 0;
        }
        return 1;
    }

    mutable std::mutex mutex_;
    std::vector<UdpBridgeConfig> configs_;
    std::shared_ptr<MessageQueue> queue_;
    BridgeWorker* last_ = nullptr;
    std::atomic<bool> released_{false};
    std::atomic<int> active_{0};
};

struct Dialog {
    QString title;
    QString text;
};

// The run-button layout: start text, then whether start, re-pair and stop are enabled.
struct Buttons {
    QString start;
    bool start_enabled, repair_enabled, stop_enabled;
    bool operator==(const Buttons&) const = default;
};

void PrintTo(const Buttons& b, std::ostream* out) {
    *out << b.start.toStdString() << " " << b.start_enabled << b.repair_enabled << b.stop_enabled;
}

const QRegularExpression kStampedLine(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));

const QString kUnconfirmedStatus = QStringLiteral("已停止：模块仍在 CANFD 调试通道");
const QString kUnconfirmedLine = QStringLiteral(
    "桥接已停止，但模块未确认切回 USB，仍在 CANFD "
    "调试通道；请重新启动桥接并停止，或给模块重新上电。");

// The user settings the window keeps; main() has moved them into a temporary folder.
class StoredSettings : public QSettings {
public:
    StoredSettings()
        : QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("TALO"),
                    QStringLiteral("talo-canfd-bridge")) {}
};

// Each window of a test opens on the defaults unless the test stored something.
struct ClearedSettings {
    ClearedSettings() { StoredSettings().clear(); }
};

class WindowTest : public testing::Test {
protected:
    WindowTest()
        : window(WindowHooks{.make_worker = fake.factory(),
                             .show_error = [this](const QString& title, const QString& text) {
                                 dialogs.push_back({title, text});
                             }}) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    template <typename T>
    T* find(const char* name) {
        auto* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QString status() { return find<QLabel>("status")->text(); }
    QString hint() { return find<QLabel>("hint")->text(); }
    ModuleIdControl* module_id() { return find<ModuleIdControl>("module_id"); }

    // The log's entries without their time stamps; an entry of several lines stays one.
    QStringList log() {
        QStringList lines = find<QPlainTextEdit>("log")->toPlainText().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.takeLast(), QString()) << "each entry ends with a line break";
        QStringList entries;
        for (QString& line : lines) {
            if (kStampedLine.match(line).hasMatch()) {
                entries << line.remove(kStampedLine);
            } else if (!entries.isEmpty()) {
                entries.last() += QLatin1Char('\n') + line;
            } else {
                ADD_FAILURE() << "no time stamp: " << line.toStdString();
            }
        }
        return entries;
    }
    QString last_log() { return log().value(log().size() - 1); }

    // Replaces the text of a line edit or of the module-ID box by typing.
    void type(QWidget* field, const QString& text) {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClicks(field, QString(c));
            } else {  // keyClicks types Latin-1 only
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            }
        }
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void choose(const char* name, const QString& item) {
        auto* combo = find<QComboBox>(name);
        combo->setCurrentIndex(combo->findText(item));
    }

    // Lets the window's own timers run until the condition holds.
    bool wait_for(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 5000);
    }

    Buttons buttons() {
        return {button("start")->text(), button("start")->isEnabled(),
                button("repair")->isEnabled(), button("stop")->isEnabled()};
    }
    const Buttons idle{"启动并配对", true, true, false};
    const Buttons running{"应用配置并重新配对", true, true, true};
    const Buttons stopping{"等待停止...", false, false, false};

    ClearedSettings cleared;
    FakeBridge fake;
    std::vector<Dialog> dialogs;
    CanfdBridgeGui window;
};

TEST_F(WindowTest, OpensIdleWithOneLogLine) {
    EXPECT_EQ(window.windowTitle(), "TALO CANFD/UDP 桥接");
    EXPECT_EQ(window.size(), QSize(820, 640));
    EXPECT_EQ(window.minimumSize(), QSize(720, 560));
    EXPECT_EQ(log(), QStringList{"界面已打开。选择设备、通道和模组 ID 后点击“启动并配对”。"});
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(buttons(), idle);
    EXPECT_TRUE(button("clear_log")->isEnabled());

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
    EXPECT_EQ(hint(), "IP 地址：127.0.0.1    本地端口：9001    对方端口：9000");

    auto* log_view = find<QPlainTextEdit>("log");
    EXPECT_TRUE(log_view->isReadOnly());
    EXPECT_EQ(log_view->font().family(), "Consolas");
    EXPECT_EQ(log_view->font().pointSize(), 9);
    EXPECT_EQ(find<QLabel>("status")->font().pointSize(), 10);
    EXPECT_TRUE(find<QLabel>("status")->font().bold());
}

TEST_F(WindowTest, HintShowsPortTextsAsTyped) {
    type(find<QLineEdit>("bind_port"), "");
    EXPECT_EQ(hint(), "IP 地址：127.0.0.1    本地端口：9001    对方端口：9000");
    type(find<QLineEdit>("bind_port"), " 123 ");
    type(find<QLineEdit>("peer_port"), "abc");
    EXPECT_EQ(hint(), "IP 地址：127.0.0.1    本地端口：abc    对方端口：123");
    type(find<QLineEdit>("peer_port"), "  ");
    EXPECT_EQ(hint(), "IP 地址：127.0.0.1    本地端口：9001    对方端口：123");
}

// The pixels of a field's text area, as its screen shows them, that stand out from the field's
// background: what a user can read there. The frame is left out.
int shown_text_pixels(QLineEdit* field) {
    const QRect inner = field->rect().adjusted(4, 4, -4, -4);
    const QPoint origin = field->mapTo(field->window(), inner.topLeft());
    const QImage shown = field->screen()
                             ->grabWindow(field->window()->winId(), origin.x(), origin.y(),
                                          inner.width(), inner.height())
                             .toImage();
    const int background = qGray(field->palette().color(QPalette::Base).rgb());
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            count += std::abs(qGray(shown.pixel(x, y)) - background) > 96 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(WindowTest, FieldsShowTheTextTheyHold) {
    auto* bind_port = find<QLineEdit>("bind_port");
    QLineEdit* const fields[] = {bind_port, find<QLineEdit>("peer_port"),
                                 module_id()->spin_box()->findChild<QLineEdit*>()};
    button("clear_log")->setFocus();  // no text cursor in any field
    QTest::qWait(100);
    for (auto* field : fields) {
        EXPECT_GT(shown_text_pixels(field), 6) << field->text().toStdString();
    }
    // an empty field shows nothing: the count sees the text, not the field's frame
    type(bind_port, "");
    button("clear_log")->setFocus();
    QTest::qWait(100);
    EXPECT_LT(shown_text_pixels(bind_port), 3);
}

struct StepCase {
    QString text;
    const char* button;
    QString result;
};

TEST_F(WindowTest, StepButtonsClampToTheModuleIdRange) {
    const StepCase cases[] = {
        {"127", "+", "127"}, {"1", "-", "1"},  {"abc", "-", "1"}, {"abc", "+", "2"},
        {"500", "+", "127"}, {"-5", "-", "1"}, {"41", "+", "42"}, {"41", "-", "40"},
        {"１２", "+", "13"}, {"", "+", "2"},
    };
    for (const auto& [text, which, result] : cases) {
        type(module_id()->spin_box(), text);
        QTest::mouseClick(std::string_view(which) == "+" ? module_id()->plus_button()
                                                         : module_id()->minus_button(),
                          Qt::LeftButton);
        EXPECT_EQ(module_id()->text(), result) << text.toStdString() << " " << which;
    }
}

TEST_F(WindowTest, ModuleIdBoxTakesFreeTextAndItsArrowsStep) {
    auto* box = module_id()->spin_box();
    type(box, "abc");
    find<QLineEdit>("bind_port")->setFocus();  // leaving the box keeps what was typed
    EXPECT_EQ(module_id()->text(), "abc");
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(module_id()->text(), "2");
    type(box, "126");
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(module_id()->text(), "127");
    type(box, "1");
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(module_id()->text(), "1");
}

struct FormCase {
    const char* field;
    QString text;
    QString message;
};

TEST_F(WindowTest, InvalidFormShowsOneDialogAndChangesNothing) {
    const FormCase cases[] = {
        {"module_id", "0", "模组 ID应为 1-127，当前为 0"},
        {"module_id", "128", "模组 ID应为 1-127，当前为 128"},
        {"module_id", "abc", "模组 ID应为 1-127 的整数"},
        {"module_id", "", "模组 ID应为 1-127 的整数"},
        {"bind_port", "", "桥接转发端口应为 1-65535 的整数"},
        {"bind_port", "0", "桥接转发端口应为 1-65535，当前为 0"},
        {"peer_port", "65536", "Vantorel 接收端口应为 1-65535，当前为 65536"},
        {"peer_port", "9_0__01", "Vantorel 接收端口应为 1-65535 的整数"},
    };
    for (const auto& [field, text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QString before = std::string_view(field) == "module_id"
                                   ? module_id()->text()
                                   : find<QLineEdit>(field)->text();
        QWidget* input = std::string_view(field) == "module_id"
                             ? static_cast<QWidget*>(module_id()->spin_box())
                             : find<QLineEdit>(field);
        type(input, text);
        for (const char* which : {"start", "repair"}) {
            dialogs.clear();
            click(which);
            ASSERT_EQ(dialogs.size(), 1U);
            EXPECT_EQ(dialogs[0].title, "配置错误");
            EXPECT_EQ(dialogs[0].text, message);
        }
        type(input, before);
    }
    EXPECT_EQ(log().size(), 1);
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(buttons(), idle);
    EXPECT_EQ(fake.starts(), 0U);
}

TEST_F(WindowTest, StartRunsTheFormSettingsAndStopReturnsToIdle) {
    choose("adapter", "PCAN");
    choose("channel", "通道 1");
    choose("bitrate", "1M + 2M");
    type(module_id()->spin_box(), " 12 ");
    type(find<QLineEdit>("bind_port"), "9100");
    type(find<QLineEdit>("peer_port"), "９１０１");

    click("start");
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
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));

    click("stop");
    EXPECT_EQ(status(), "正在停止...");
    EXPECT_EQ(last_log(), "已发送停止请求，等待桥接线程释放 CANFD 通道。");
    EXPECT_EQ(buttons(), stopping);
    EXPECT_TRUE(button("clear_log")->isEnabled());

    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"假桥接已停止", "桥接已停止。"}));
    EXPECT_EQ(buttons(), idle);
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 1U) << "a plain stop starts nothing";
}

TEST_F(WindowTest, RepairWhileIdlePairsAtOnce) {
    type(module_id()->spin_box(), "7");
    click("repair");
    EXPECT_EQ(fake.starts(), 1U);
    EXPECT_EQ(log().mid(1), (QStringList{"当前未运行，直接配对模组 ID 7。",
                                         "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=7 "
                                         "UDP=127.0.0.1:9000->9001"}));
    EXPECT_EQ(status(), "运行中：ID 7");
    EXPECT_EQ(buttons(), running);
}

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
        type(module_id()->spin_box(), "1");
        click("start");
        const auto starts = fake.starts();
        const auto logged = log().size();
        type(module_id()->spin_box(), "5");

        click(which);
        EXPECT_EQ(buttons(), stopping);
        EXPECT_EQ(status(), "正在停止...");
        fake.wait_until_ended();
        window.poll_messages();
        EXPECT_EQ(log().mid(logged),
                  (QStringList{first_line, "已发送停止请求，等待桥接线程释放 CANFD 通道。",
                               "假桥接已启动", "假桥接已停止", "桥接已停止。"}));
        EXPECT_EQ(buttons(), idle) << "the restart waits 200 ms";
        EXPECT_EQ(fake.starts(), starts);

        ASSERT_TRUE(wait_for([&] { return fake.starts() == starts + 1; }));
        EXPECT_EQ(fake.config(starts).module_id, 5);
        EXPECT_EQ(log().value(logged + 5),
                  "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=5 UDP=127.0.0.1:9000->9001");
        EXPECT_EQ(status(), "运行中：ID 5");
        EXPECT_EQ(buttons(), running);

        click("stop");
        ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));
    }
}

TEST_F(WindowTest, InvalidApplyWhileRunningLeavesTheRunAlone) {
    click("start");
    type(find<QLineEdit>("bind_port"), "x");
    click("start");
    ASSERT_EQ(dialogs.size(), 1U);
    EXPECT_EQ(dialogs[0].text, "桥接转发端口应为 1-65535 的整数");
    EXPECT_EQ(buttons(), running);
    EXPECT_EQ(status(), "运行中：ID 1");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    EXPECT_FALSE(log().contains("已发送停止请求，等待桥接线程释放 CANFD 通道。"));
}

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
        const auto logged = log().size();
        fake.wait_until_ended();
        window.poll_messages();  // the error and the end in one poll
        EXPECT_EQ(log().mid(logged), lines);
        EXPECT_EQ(status(), lines.last() == kUnconfirmedLine ? kUnconfirmedStatus
                                                             : QString("已停止，退出码 1"));
        EXPECT_EQ(buttons(), idle);
    }
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 2U) << "no restart after a run that ended by itself";
}

TEST_F(WindowTest, ErrorEntryWhileRunningSetsTheFailedStatus) {
    fake.ending = FakeBridge::Ending::ignore_stop;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    fake.queue()->put(ErrorEntry{"TransportError: 发送失败\n第二行"});
    window.poll_messages();
    EXPECT_EQ(status(), "运行失败");
    EXPECT_EQ(last_log(), "错误：TransportError: 发送失败\n第二行");
    EXPECT_EQ(buttons(), running);
}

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
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(log().count("已发送停止请求，等待桥接线程释放 CANFD 通道。"), 2);
    EXPECT_EQ(status(), "正在停止...");
    EXPECT_EQ(buttons(), stopping);

    fake.release();
    fake.wait_until_ended();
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
    EXPECT_EQ(log().count("已发送停止请求，等待桥接线程释放 CANFD 通道。"), 3);

    click("clear_log");  // the log still acts while the others wait
    EXPECT_TRUE(find<QPlainTextEdit>("log")->toPlainText().isEmpty());

    QTest::qWait(250);  // a run that ignores the stop keeps the window open
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(buttons(), stopping);

    fake.release();
    ASSERT_TRUE(wait_for([&] { return ended.count() == 1; }));
    EXPECT_EQ(log(), (QStringList{"假桥接已启动", "桥接已停止。"}));
    QTest::qWait(300);
    EXPECT_EQ(fake.starts(), 1U);
}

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
    type(module_id()->spin_box(), "3");
    click("start");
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

    fake.ending = FakeBridge::Ending::on_stop;
    click("start");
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
    for (int i = 0; i < 200; ++i) {
        fake.queue()->put(LogEntry{"第 " + std::to_string(i) + " 行"});
    }
    window.poll_messages();
    EXPECT_EQ(last_log(), "第 199 行");
    QScrollBar* bar = find<QPlainTextEdit>("log")->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A run that stays up while the test puts log lines into the window's queue, as a bridge logs.
class LogTest : public WindowTest {
protected:
    LogTest() {
        fake.ending = FakeBridge::Ending::ignore_stop;
        click("start");
        EXPECT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    }

    // Lines "第 {n} 行"; wide ones run over several rows of the view.
    void arrive(int count, bool wide = false) {
        for (int i = 0; i < count; ++i) {
            std::string line = "第 " + std::to_string(next_line_++) + " 行";
            if (wide) {
                line += " " + std::string(300, 'x');
            }
            fake.queue()->put(LogEntry{line});
        }
        window.poll_messages();
    }
    QPlainTextEdit* view() { return find<QPlainTextEdit>("log"); }
    QScrollBar* bar() { return view()->verticalScrollBar(); }
    // The line at the top of the view, and where in it the top row begins.
    QString top_of_view() {
        const QTextCursor top = view()->cursorForPosition(QPoint(0, 0));
        return top.block().text().remove(kStampedLine).left(20) +
               QStringLiteral(" @%1").arg(top.positionInBlock());
    }

private:
    int next_line_ = 0;
};

TEST_F(LogTest, KeepsTheMostRecentLinesAndClearsAll) {
    const QString opened = "界面已打开。选择设备、通道和模组 ID 后点击“启动并配对”。";
    ASSERT_EQ(log().size(), 3);  // opened, the start line, the run's first line
    arrive(LOG_MAX_LINES - 3);
    QStringList lines = log();
    EXPECT_EQ(lines.size(), LOG_MAX_LINES);
    EXPECT_EQ(lines.first(), opened);

    arrive(1);
    lines = log();
    EXPECT_EQ(lines.size(), LOG_MAX_LINES);
    EXPECT_EQ(lines.first(),
              "启动桥接：设备=zlg 通道=USBCANFD_200U:0:0 ID=1 UDP=127.0.0.1:9000->9001");
    EXPECT_EQ(lines.last(), QString("第 %1 行").arg(LOG_MAX_LINES - 3));

    click("clear_log");
    EXPECT_TRUE(view()->toPlainText().isEmpty());
    arrive(1);
    EXPECT_EQ(log(), QStringList{QString("第 %1 行").arg(LOG_MAX_LINES - 2)});
}

TEST_F(LogTest, ViewScrolledUpStaysPutAndFollowsAgainAtTheBottom) {
    struct Phase {
        const char* name;
        int before;  // lines that arrive while the view follows
        bool wide;
    };
    // Below the limit, and at it, where every new line drops one off the top; then with lines
    // of several rows each dropping off.
    const Phase phases[] = {
        {"below the limit", 300, false},
        {"full", LOG_MAX_LINES, false},
        {"full of wide lines", LOG_MAX_LINES, true},
    };
    for (const auto& [name, before, wide] : phases) {
        SCOPED_TRACE(name);
        arrive(before, wide);
        ASSERT_EQ(bar()->value(), bar()->maximum());
        bar()->setValue(bar()->maximum() / 2 + 1);
        const QString top = top_of_view();
        arrive(200, wide);
        EXPECT_EQ(top_of_view(), top);
        EXPECT_LT(bar()->value(), bar()->maximum());

        bar()->setValue(bar()->maximum());
        arrive(5, wide);
        EXPECT_EQ(bar()->value(), bar()->maximum());
        EXPECT_NE(top_of_view(), top);
    }
}

TEST_F(WindowTest, StopThatLeavesTheModuleOnCanfdSaysSo) {
    fake.ending = FakeBridge::Ending::unconfirmed;
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == kUnconfirmedStatus; }));
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"假桥接已停止", kUnconfirmedLine}));
    EXPECT_EQ(buttons(), idle);
}

// The keyboard path from the first field to the start button stays as it was (the window check
// types the ports and starts the run by it); the switch comes after the buttons.
TEST_F(WindowTest, TabLeadsThroughTheFieldsAndButtonsToTheSwitchLast) {
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto name_of = [this](QWidget* widget) -> QString {
        if (widget == module_id()->minus_button()) {
            return "-";
        }
        if (widget == module_id()->plus_button()) {
            return "+";
        }
        if (widget == module_id()->spin_box() || module_id()->spin_box()->isAncestorOf(widget)) {
            return "module_id";
        }
        return widget == nullptr ? "none" : widget->objectName();
    };
    find<QComboBox>("adapter")->setFocus();
    QStringList order;
    for (int i = 0; i < 12; ++i) {
        order << name_of(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // idle: the disabled stop button takes no focus
    EXPECT_EQ(order,
              (QStringList{"adapter", "channel", "bitrate", "-", "module_id", "+", "bind_port",
                           "peer_port", "start", "repair", "clear_log", "reconnect"}));
}

TEST_F(WindowTest, ReconnectSwitchReachesTheRunAndAnApplyTakesItsChange) {
    click("start");
    ASSERT_EQ(fake.starts(), 1U);
    EXPECT_TRUE(fake.config(0).reconnect);

    QTest::mouseClick(find<QCheckBox>("reconnect"), Qt::LeftButton);
    EXPECT_FALSE(find<QCheckBox>("reconnect")->isChecked());
    EXPECT_EQ(buttons(), running) << "a changed field waits for the apply";
    click("start");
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
    fake.ending = FakeBridge::Ending::ignore_stop;
    type(module_id()->spin_box(), "12");
    click("start");
    ASSERT_TRUE(wait_for([&] { return last_log() == "假桥接已启动"; }));
    type(module_id()->spin_box(), "5");  // typed, not applied: the run stays on module 12

    struct Step {
        WorkerMessage entry;
        QString status;
    };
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
    ASSERT_EQ(status(), kWaitingStatus);
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == kUnconfirmedStatus; }));
    EXPECT_EQ(last_log(), kUnconfirmedLine);
}

// ---- settings remembered between windows
// ---------------------------------------------------------

// What a window's form shows.
struct Form {
    QString adapter, channel, bitrate, module_id, bind_port, peer_port;
    bool operator==(const Form&) const = default;
};

void PrintTo(const Form& f, std::ostream* out) {
    *out << QStringList{f.adapter, f.channel, f.bitrate, f.module_id, f.bind_port, f.peer_port}
                .join(" | ")
                .toStdString();
}

const Form kDefaultForm{"周立功 ZLG", "通道 0", "1M + 5M", "1", "9000", "9001"};

class SettingsTest : public WindowTest {
protected:
    // A window opened after this test's, as the next start of the program opens one.
    Form next_window_form() {
        CanfdBridgeGui next(
            WindowHooks{.make_worker = fake.factory(),
                        .show_error = [this](const QString& title, const QString& text) {
                            dialogs.push_back({title, text});
                        }});
        auto text = [&next](const char* name) {
            return next.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
        };
        auto chosen = [&next](const char* name) {
            return next.findChild<QComboBox*>(QString::fromLatin1(name))->currentText();
        };
        return {chosen("adapter"),
                chosen("channel"),
                chosen("bitrate"),
                next.findChild<ModuleIdControl*>(QStringLiteral("module_id"))->text(),
                text("bind_port"),
                text("peer_port")};
    }
};

TEST_F(SettingsTest, StartedRunsSettingsOpenTheNextWindow) {
    choose("adapter", "PCAN");
    choose("channel", "通道 1");
    choose("bitrate", "1M + 2M");
    type(module_id()->spin_box(), " 12 ");
    type(find<QLineEdit>("bind_port"), "9100");
    type(find<QLineEdit>("peer_port"), "９１０１");
    EXPECT_EQ(next_window_form(), kDefaultForm) << "a form is stored only when a run starts";

    click("start");
    EXPECT_EQ(next_window_form(), (Form{"PCAN", "通道 1", "1M + 2M", "12", "9100", "9101"}));
    EXPECT_TRUE(StoredSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << "tests keep away from the user's own settings";
}

TEST_F(SettingsTest, RefusedFormIsNeverStored) {
    type(module_id()->spin_box(), "5");
    click("start");
    click("stop");
    ASSERT_TRUE(wait_for([&] { return status() == "已停止"; }));

    type(module_id()->spin_box(), "6");
    type(find<QLineEdit>("bind_port"), "0");
    click("start");
    click("repair");
    EXPECT_EQ(dialogs.size(), 2U);
    EXPECT_EQ(next_window_form(), (Form{"周立功 ZLG", "通道 0", "1M + 5M", "5", "9000", "9001"}));
}

TEST_F(SettingsTest, ReconnectSwitchOfTheStartedRunOpensTheNextWindow) {
    auto next_window_reconnect = [this] {
        CanfdBridgeGui next(WindowHooks{.make_worker = fake.factory(),
                                        .show_error = [](const QString&, const QString&) {}});
        return next.findChild<QCheckBox*>(QStringLiteral("reconnect"))->isChecked();
    };
    QTest::mouseClick(find<QCheckBox>("reconnect"), Qt::LeftButton);
    EXPECT_TRUE(next_window_reconnect()) << "a form is stored only when a run starts";
    click("start");
    EXPECT_FALSE(next_window_reconnect());

    struct Stored {
        QVariant value;  // invalid: the key is missing
        bool checked;
    };
    const Stored cases[] = {
        {true, true},       {false, false},  {"false", false}, {"FALSE", false},
        {QVariant(), true}, {"maybe", true}, {"", true},       {"0", true},
    };
    for (const auto& [value, checked] : cases) {
        SCOPED_TRACE(value.toString().toStdString());
        {
            StoredSettings settings;
            settings.setValue("bridge/reconnect", false);
            if (value.isValid()) {
                settings.setValue("bridge/reconnect", value);
            } else {
                settings.remove("bridge/reconnect");
            }
        }
        EXPECT_EQ(next_window_reconnect(), checked);
    }
    EXPECT_TRUE(dialogs.empty());
}

struct CorruptCase {
    const char* key;
    QVariant value;  // invalid: the key is missing
    QString Form::*field;
    QString shown;
};

TEST_F(SettingsTest, StoredValueNoLongerValidGivesThatFieldsDefault) {
    const Form stored{"创芯 ControlCANFD", "通道 1", "1M + 4M", "7", "9200", "9201"};
    const CorruptCase cases[] = {
        {"bridge/adapter", "zlgcan", &Form::adapter, "周立功 ZLG"},
        {"bridge/adapter", "", &Form::adapter, "周立功 ZLG"},
        {"bridge/channel_index", "2", &Form::channel, "通道 0"},
        {"bridge/channel_index", "one", &Form::channel, "通道 0"},
        {"bridge/bitrate", "1M + 3M", &Form::bitrate, "1M + 5M"},
        {"bridge/module_id", "0", &Form::module_id, "1"},
        {"bridge/module_id", "128", &Form::module_id, "1"},
        {"bridge/module_id", "abc", &Form::module_id, "1"},
        {"bridge/bind_port", "70000", &Form::bind_port, "9000"},
        {"bridge/bind_port", "90x0", &Form::bind_port, "9000"},
        {"bridge/peer_port", "", &Form::peer_port, "9001"},
        {"bridge/peer_port", QVariant(), &Form::peer_port, "9001"},
    };
    for (const auto& [key, value, field, shown] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value.toString().toStdString());
        {
            StoredSettings settings;
            settings.setValue("bridge/adapter", "cx");
            settings.setValue("bridge/channel_index", 1);
            settings.setValue("bridge/bitrate", "1M + 4M");
            settings.setValue("bridge/module_id", 7);
            settings.setValue("bridge/bind_port", 9200);
            settings.setValue("bridge/peer_port", 9201);
            if (value.isValid()) {
                settings.setValue(key, value);
            } else {
                settings.remove(key);
            }
        }
        Form expected = stored;
        expected.*field = shown;
        EXPECT_EQ(next_window_form(), expected);
    }
    EXPECT_TRUE(dialogs.empty());
}

// The real worker and bridge run: a box whose driver cannot be found.
TEST(WindowWithRealWorker, AdapterThatCannotOpenEndsWithExitCode1) {
    const ClearedSettings cleared;
    qputenv("TALO_CANFD_ZLG_LIB_DIR", "/nonexistent");
    CanfdBridgeGui window(
        WindowHooks{.make_worker = {}, .show_error = [](const QString&, const QString&) {}});
    QTest::mouseClick(window.findChild<QPushButton*>("start"), Qt::LeftButton);
    auto* status = window.findChild<QLabel*>("status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "已停止，退出码 1"; }, 20000));
    const QString log = window.findChild<QPlainTextEdit*>("log")->toPlainText();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral(
        "\\] 错误：AdapterOpenError: [^\\n]+\n(.*\n)*\\[[^\\]]+\\] 桥接已退出，退出码 1。\n$"))))
        << log.toStdString();
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
