/*
 * Puts a real window on a scripted bridge and box scan, and drives it as a user would. WindowTest
 * gives the window hooks made from a FakeBridge, a FakeScan and a list that collects error
 * dialogs. The bridge's factory makes a BridgeWorker whose work is FakeBridge::run, which ends as
 * the test's "ending" says. Worker and test threads share the fakes, so the recorded configs,
 * queue and adapter sit behind a mutex, and the flags and counters are atomic.
 */
#include "window_fixture.hpp"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <thread>
#include <utility>

#include "gui/box_scan_dialog.hpp"
#include "transport/errors.hpp"

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talo::gui_tests {

using namespace std::chrono_literals;

FakeBridge::~FakeBridge() {
    // the runs use this object: let every one end first
    release();
    // Each run takes one off active_ as it leaves. Polling the count covers all workers made, not
    // just the last, and touches none the window has already destroyed.
    while (active_ > 0) {
        std::this_thread::sleep_for(1ms);
    }
}

WindowHooks::MakeWorker FakeBridge::factory() {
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

std::size_t FakeBridge::starts() const {
    const std::lock_guard lock(mutex_);
    return configs_.size();
}

UdpBridgeConfig FakeBridge::config(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    return configs_.at(index);
}

std::shared_ptr<MessageQueue> FakeBridge::queue() const {
    const std::lock_guard lock(mutex_);
    return queue_;
}

void FakeBridge::wait_until_ended() const {
    while (last_ != nullptr && last_->running()) {
        std::this_thread::sleep_for(1ms);
    }
}

int FakeBridge::run(const UdpBridgeConfig& config) {
    // Counts the run out on every way of leaving, the throw below included; a missed count would
    // keep the destructor waiting for good.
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
            // Waiting in 1 ms steps lets release() end the run too, even if no stop is requested.
            while (!config.stop_event->wait_for(1ms) && !released_) {
            }
            config.log_handler("假桥接已停止");
            // Read afresh, so a test may change between on_stop and unconfirmed while the run is
            // waiting.
            return ending.load() == Ending::unconfirmed ? 3 : 0;
    }
    return 1;
}

ScanBoxes FakeScan::hook() {
    return [this](const std::string& adapter, const FoundBoxHandler& on_found, std::stop_token) {
        ++scans_;
        {
            // The lock ends before on_found is called, so a handler may ask for last_adapter()
            // without deadlocking.
            const std::lock_guard lock(mutex_);
            last_adapter_ = adapter;
        }
        if (fails) {
            throw AdapterOpenError("无法加载 PCAN-Basic");
        }
        for (const FoundBox& box : boxes) {
            if (on_found) {
                on_found(box);
            }
        }
        return boxes;
    };
}

std::string FakeScan::last_adapter() const {
    const std::lock_guard lock(mutex_);
    return last_adapter_;
}

// The flags print as digits: the idle layout reads "启动并配对 110", with start and re-pair enabled and
// stop not.
void PrintTo(const Buttons& b, std::ostream* out) {
    *out << b.start.toStdString() << " " << b.start_enabled << b.repair_enabled << b.stop_enabled;
}

const QRegularExpression kStampedLine(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));

const QString kUnconfirmedStatus = QStringLiteral("已停止：模块仍在 CANFD 调试通道");
const QString kUnconfirmedLine = QStringLiteral(
    "桥接已停止，但模块未确认切回 USB，仍在 CANFD "
    "调试通道；请重新启动桥接并停止，或给模块重新上电。");

StoredSettings::StoredSettings()
    : QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("TALO"),
                QStringLiteral("talo-canfd-bridge")) {}

// hooks() uses fake and scan, so these, like cleared and dialogs, are declared before window and
// already exist here. Destruction runs the other way: the window goes first, and FakeBridge then
// waits for runs still active.
WindowTest::WindowTest() : window(hooks()) {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

WindowHooks WindowTest::hooks() {
    return WindowHooks{.make_worker = fake.factory(),
                       .show_error =
                           [this](const QString& title, const QString& text) {
                               dialogs.push_back({title, text});
                           },
                       .scan_boxes = scan.hook()};
}

// The text "[09:05:07] a\nb\n" splits into a stamped line, "b" and an empty tail, and comes back
// as the one entry "a\nb". An empty log is just the empty tail and gives no entries.
QStringList WindowTest::log() {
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

void WindowTest::type(QWidget* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(field, QString(c));
        } else {  // keyClicks types Latin-1 only
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

void WindowTest::click(const char* name) {
    QTest::mouseClick(button(name), Qt::LeftButton);
}

void WindowTest::choose(const char* name, const QString& item) {
    auto* combo = find<QComboBox>(name);
    // An item that is not in the list gives -1, which leaves nothing selected. The change emits
    // currentIndexChanged but not activated, which is kept for a user's choice.
    combo->setCurrentIndex(combo->findText(item));
}

QStringList WindowTest::items(const char* name) {
    auto* combo = find<QComboBox>(name);
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

void WindowTest::pick(const FoundBox& box) {
    click("scan_boxes");
    auto* dialog = window.findChild<BoxScanDialog*>();
    ASSERT_NE(dialog, nullptr) << "no dialog opened";
    EXPECT_TRUE(dialog->isModal());
    emit dialog->picked(box);
    dialog->close();
    // Closing only posts the deletion, which would otherwise wait for an event loop; sending it
    // now lets the next line see the dialog gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<BoxScanDialog*>(), nullptr) << "the dialog outlives its close";
}

bool WindowTest::wait_for(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

Buttons WindowTest::buttons() {
    return {button("start")->text(), button("start")->isEnabled(), button("repair")->isEnabled(),
            button("stop")->isEnabled()};
}

}  // namespace talo::gui_tests
