// The dialog "查找 CAN 盒" on a scan the test drives: its list fills as boxes are found, its
// status follows the scan to its end, a stop or a failure, a pick hands the box on, and closing
// it while it scans stops and waits for the scan. Its size on the smallest screen the window
// fits; with the argument --at-150-percent, on the same screen at 150 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/box_scan.hpp"
#include "gui/box_scan_dialog.hpp"
#include "gui/window_size.hpp"
#include "transport/errors.hpp"

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace talo {

void PrintTo(const FoundBox& box, std::ostream* out) {
    *out << found_box_line(box);
}

namespace {

using namespace std::chrono_literals;

FoundBox zlg(const char* model, std::int64_t type, std::int64_t index, const char* serial,
             int channels) {
    FoundBox box;
    box.adapter = "zlg";
    box.model = model;
    box.device_type = type;
    box.device_index = index;
    box.serial = serial;
    box.channel_count = channels;
    box.firmware = "V1.01";
    return box;
}

FoundBox pcan(const std::string& channel, const char* device_id, FoundBox::Use use) {
    FoundBox box;
    box.adapter = "pcan";
    box.serial = device_id;
    box.channel = channel;
    box.device_name = "PCAN-USB FD";
    box.use = use;
    return box;
}

const FoundBox kBox200U = zlg("USBCANFD-200U", 41, 0, "ZLG0123", 2);
const FoundBox kBox400U = zlg("USBCANFD-400U", 76, 0, "ZLG4567", 4);
const FoundBox kBoxMini = zlg("USBCANFD-MINI", 43, 1, "ZLG89AB", 1);

// A scan the test drives: it reports the boxes the test hands it, one by one, and ends when the
// test tells it to, returning what it reported. Until then it
// waits, and a stop request ends the wait: the scan then takes a while for the open in progress,
// reports the box that open found (if the test gave one) and returns what it reported.
class ScriptedScan {
public:
    ~ScriptedScan() {
        // a dialog the test left scanning is gone before the scan it calls
        EXPECT_FALSE(running_) << "the dialog outlived the test's scan";
    }

    ScanBoxes function() {
        return [this](const std::string& adapter, const FoundBoxHandler& on_found,
                      std::stop_token stop) { return run(adapter, on_found, std::move(stop)); };
    }

    void report(const FoundBox& box) { push({.box = box, .finish = false}); }
    void finish() { push({.box = {}, .finish = true}); }

    std::optional<FoundBox> found_while_stopping;

    std::string adapter() const {
        const std::scoped_lock lock(mutex_);
        return adapter_;
    }
    bool stop_seen() const { return stop_seen_; }
    bool running() const { return running_; }

private:
    struct Step {
        std::optional<FoundBox> box;
        bool finish = false;
    };

    void push(Step step) {
        {
            const std::scoped_lock lock(mutex_);
            steps_.push_back(std::move(step));
        }
        changed_.notify_all();
    }

    std::vector<FoundBox> run(const std::string& adapter, const FoundBoxHandler& on_found,
                              std::stop_token stop) {
        running_ = true;
        std::vector<FoundBox> found;
        std::unique_lock lock(mutex_);
        adapter_ = adapter;
        for (;;) {
            if (!changed_.wait(lock, stop, [this] { return !steps_.empty(); })) {
                stop_seen_ = true;
                lock.unlock();
                std::this_thread::sleep_for(250ms);  // the open in progress
                if (found_while_stopping) {
                    found.push_back(*found_while_stopping);
                    on_found(*found_while_stopping);
                }
                running_ = false;
                return found;
            }
            const Step step = steps_.front();
            steps_.pop_front();
            lock.unlock();
            if (step.finish) {
                running_ = false;
                return found;
            }
            found.push_back(*step.box);
            on_found(*step.box);
            lock.lock();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Step> steps_;
    std::string adapter_;
    std::atomic<bool> stop_seen_{false};
    std::atomic<bool> running_{false};
};

// The dialog's widgets, found by their names.
struct Parts {
    explicit Parts(BoxScanDialog& dialog)
        : list(dialog.findChild<QListWidget*>(QStringLiteral("found_boxes"))),
          status(dialog.findChild<QLabel*>(QStringLiteral("scan_status"))),
          stop(dialog.findChild<QPushButton*>(QStringLiteral("stop_scan"))),
          use(dialog.findChild<QPushButton*>(QStringLiteral("use_box"))),
          close(dialog.findChild<QPushButton*>(QStringLiteral("close_scan"))) {
        EXPECT_TRUE(list && status && stop && use && close);
    }

    QStringList lines() const {
        QStringList result;
        for (int row = 0; row < list->count(); ++row) {
            result << list->item(row)->text();
        }
        return result;
    }

    QListWidget* list;
    QLabel* status;
    QPushButton* stop;
    QPushButton* use;
    QPushButton* close;
};

QString line(const FoundBox& box) {
    return QString::fromStdString(found_box_line(box));
}

QStringList lines(const std::vector<FoundBox>& boxes) {
    QStringList result;
    for (const FoundBox& box : boxes) {
        result << line(box);
    }
    return result;
}

// Lets the GUI thread run until `done` holds, for 5 s at most.
template <typename Condition>
bool eventually(Condition done) {
    return QTest::qWaitFor(done, 5000);
}

bool ends_with_status(BoxScanDialog& dialog, const QString& status) {
    const Parts parts(dialog);
    return eventually([&] { return !dialog.scanning(); }) && parts.status->text() == status;
}

// ---- the list and the status -------------------------------------------------------------------

TEST(BoxScanDialog, ListFillsInTheOrderBoxesAreFoundAndTheEndCountsThem) {
    ScriptedScan scan;
    BoxScanDialog dialog("zlg", scan.function());
    const Parts parts(dialog);
    EXPECT_EQ(dialog.windowTitle(), "查找 CAN 盒");
    EXPECT_TRUE(dialog.scanning());
    EXPECT_EQ(parts.status->text(), "正在查找…");
    EXPECT_TRUE(parts.stop->isEnabled());
    EXPECT_FALSE(parts.use->isEnabled()) << "nothing is selected";

    std::vector<FoundBox> reported;
    for (const FoundBox& box : {kBox200U, kBox400U, kBoxMini}) {
        scan.report(box);
        reported.push_back(box);
        EXPECT_TRUE(eventually([&] { return parts.list->count() == int(reported.size()); }));
        EXPECT_EQ(parts.lines(), lines(reported));
        EXPECT_TRUE(dialog.scanning());
        EXPECT_EQ(parts.status->text(), "正在查找…");
    }
    EXPECT_EQ(scan.adapter(), "zlg");

    scan.finish();
    EXPECT_TRUE(ends_with_status(dialog, "找到 3 个 CAN 盒")) << parts.status->text().toStdString();
    EXPECT_FALSE(parts.stop->isEnabled());
    EXPECT_EQ(parts.lines(), lines(reported));
}

TEST(BoxScanDialog, BoxReportedAgainReplacesItsLineInPlace) {
    struct AgainCase {
        const char* what;
        std::string adapter;
        std::vector<FoundBox> reports;
        std::vector<FoundBox> listed;
    };
    FoundBox moved = kBox200U;  // the same serial, at another index under its own model
    moved.device_index = 1;
    FoundBox renamed = kBox200U;  // found first under another model's number
    renamed.model = "USBCANFD-100U";
    renamed.device_type = 42;
    FoundBox other_serial = kBox200U;
    other_serial.serial = "ZLG0124";
    FoundBox chuangxin = kBox200U;
    chuangxin.adapter = "cx";
    FoundBox no_serial = kBoxMini;  // told apart by its model number and index
    no_serial.serial.clear();
    FoundBox no_serial_again = no_serial;
    no_serial_again.firmware = "V1.02";
    FoundBox no_serial_next = no_serial;
    no_serial_next.device_index = 2;
    const FoundBox bus1 = pcan("PCAN_USBBUS1", "5", FoundBox::Use::available);
    const FoundBox bus1_taken = pcan("PCAN_USBBUS1", "5", FoundBox::Use::occupied);
    const FoundBox bus2 = pcan("PCAN_USBBUS2", "5", FoundBox::Use::available);
    const AgainCase cases[] = {
        {"same serial, other index", "zlg", {kBox200U, kBox400U, moved}, {moved, kBox400U}},
        {"same serial, its own model", "zlg", {renamed, kBox400U, kBox200U}, {kBox200U, kBox400U}},
        {"another serial", "zlg", {kBox200U, other_serial}, {kBox200U, other_serial}},
        {"the same serial of another vendor", "zlg", {kBox200U, chuangxin}, {kBox200U, chuangxin}},
        {"no serial, same number and index",
         "zlg",
         {no_serial, kBox200U, no_serial_again},
         {no_serial_again, kBox200U}},
        {"no serial, another index",
         "zlg",
         {no_serial, no_serial_next},
         {no_serial, no_serial_next}},
        {"PCAN: same channel", "pcan", {bus1, bus2, bus1_taken}, {bus1_taken, bus2}},
    };
    for (const auto& [what, adapter, reports, listed] : cases) {
        ScriptedScan scan;
        BoxScanDialog dialog(adapter, scan.function());
        const Parts parts(dialog);
        for (const FoundBox& box : reports) {
            scan.report(box);
        }
        scan.finish();
        EXPECT_TRUE(
            ends_with_status(dialog, QStringLiteral("找到 %1 个 CAN 盒").arg(listed.size())))
            << what << ": " << parts.status->text().toStdString();
        EXPECT_EQ(parts.lines(), lines(listed)) << what;
    }
}

TEST(BoxScanDialog, StatusSaysHowTheScanEnded) {
    struct EndCase {
        const char* what;
        std::string adapter;
        ScanBoxes scan;
        std::vector<FoundBox> listed;
        const char* status;
    };
    const auto returns = [](std::vector<FoundBox> boxes) -> ScanBoxes {
        return
            [boxes](const std::string&, const FoundBoxHandler&, std::stop_token) { return boxes; };
    };
    const std::string load_failure = "加载周立功 DLL 失败 C:\\TALO\\zlgcan.dll: 找不到指定的模块。";
    const EndCase cases[] = {
        {"nothing found", "zlg", returns({}), {}, "未找到 CAN 盒"},
        {"boxes returned that were never reported",
         "zlg",
         returns({kBox200U, kBoxMini}),
         {kBox200U, kBoxMini},
         "找到 2 个 CAN 盒"},
        {"a library that does not load",
         "zlg",
         [&](const std::string&, const FoundBoxHandler& on_found,
             std::stop_token) -> std::vector<FoundBox> {
             on_found(kBox200U);
             throw AdapterOpenError(load_failure);
         },
         {kBox200U},
         "错误：加载周立功 DLL 失败 C:\\TALO\\zlgcan.dll: 找不到指定的模块。"},
        {"an adapter the scan does not know",
         "abc",
         [](const std::string& adapter, const FoundBoxHandler& on_found, std::stop_token stop) {
             return scan_boxes(adapter, BusConfig{}, on_found, std::move(stop));
         },
         {},
         "错误：不支持的 CAN 盒类型: abc"},
    };
    for (const auto& [what, adapter, scan, listed, status] : cases) {
        BoxScanDialog dialog(adapter, scan);
        const Parts parts(dialog);
        EXPECT_TRUE(ends_with_status(dialog, QString::fromUtf8(status)))
            << what << ": " << parts.status->text().toStdString();
        EXPECT_EQ(parts.lines(), lines(listed)) << what;
        EXPECT_FALSE(parts.stop->isEnabled()) << what;
    }
}

TEST(BoxScanDialog, StopEndsTheScanAfterTheOpenInProgress) {
    ScriptedScan scan;
    scan.found_while_stopping = kBoxMini;
    BoxScanDialog dialog("zlg", scan.function());
    const Parts parts(dialog);
    scan.report(kBox200U);
    ASSERT_TRUE(eventually([&] { return parts.list->count() == 1; }));

    QTest::mouseClick(parts.stop, Qt::LeftButton);
    EXPECT_FALSE(parts.stop->isEnabled()) << "a stop is asked for once";
    EXPECT_TRUE(ends_with_status(dialog, "已停止查找")) << parts.status->text().toStdString();
    EXPECT_TRUE(scan.stop_seen());
    EXPECT_EQ(parts.lines(), lines({kBox200U, kBoxMini}));
    EXPECT_FALSE(parts.stop->isEnabled());
}

// ---- picking and closing -----------------------------------------------------------------------

TEST(BoxScanDialog, PickingEmitsTheBoxAndAcceptsTheDialog) {
    enum class Pick { double_click, use_button, enter_key };
    for (const Pick how : {Pick::double_click, Pick::use_button, Pick::enter_key}) {
        ScriptedScan scan;
        BoxScanDialog dialog("zlg", scan.function());
        const Parts parts(dialog);
        std::vector<FoundBox> picked;
        QObject::connect(&dialog, &BoxScanDialog::picked,
                         [&picked](const FoundBox& box) { picked.push_back(box); });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        scan.report(kBox200U);
        scan.report(kBox400U);
        ASSERT_TRUE(eventually([&] { return parts.list->count() == 2; }));

        const QRect second = parts.list->visualItemRect(parts.list->item(1));
        switch (how) {
            case Pick::double_click:
                // a double click selects the line with its first click
                QTest::mouseClick(parts.list->viewport(), Qt::LeftButton, {}, second.center());
                QTest::mouseDClick(parts.list->viewport(), Qt::LeftButton, {}, second.center());
                break;
            case Pick::use_button:
                EXPECT_FALSE(parts.use->isEnabled());
                QTest::mouseClick(parts.list->viewport(), Qt::LeftButton, {}, second.center());
                EXPECT_TRUE(parts.use->isEnabled());
                QTest::mouseClick(parts.use, Qt::LeftButton);
                break;
            case Pick::enter_key:
                QTest::mouseClick(parts.list->viewport(), Qt::LeftButton, {}, second.center());
                QTest::keyClick(parts.list, Qt::Key_Return);
                break;
        }
        EXPECT_EQ(picked, std::vector<FoundBox>{kBox400U}) << int(how);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << int(how);
        EXPECT_FALSE(dialog.isVisible()) << int(how);
        // the dialog is done with the scan
        EXPECT_TRUE(eventually([&] { return !scan.running(); })) << int(how);
        EXPECT_TRUE(scan.stop_seen()) << int(how);
    }
}

TEST(BoxScanDialog, ClosingWhileScanningStopsTheScanAndWaitsForIt) {
    enum class Close { close_button, escape, window_close, destroyed };
    for (const Close how :
         {Close::close_button, Close::escape, Close::window_close, Close::destroyed}) {
        ScriptedScan scan;
        // a box that the open in progress finds once the dialog is going: its line must not
        // reach a dialog that is gone
        scan.found_while_stopping = kBoxMini;
        auto dialog = std::make_unique<BoxScanDialog>("zlg", scan.function());
        std::vector<FoundBox> picked;
        QObject::connect(dialog.get(), &BoxScanDialog::picked,
                         [&picked](const FoundBox& box) { picked.push_back(box); });
        const Parts parts(*dialog);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        scan.report(kBox200U);
        ASSERT_TRUE(eventually([&] { return parts.list->count() == 1; }));

        switch (how) {
            case Close::close_button:
                QTest::mouseClick(parts.close, Qt::LeftButton);
                break;
            case Close::escape:
                QTest::keyClick(parts.list, Qt::Key_Escape);
                break;
            case Close::window_close:
                dialog->close();
                break;
            case Close::destroyed:
                break;
        }
        if (how != Close::destroyed) {
            EXPECT_EQ(dialog->result(), QDialog::Rejected) << int(how);
            EXPECT_FALSE(dialog->isVisible()) << int(how);
        }
        // the scan is still in its open when the dialog goes: the destructor waits for it
        EXPECT_TRUE(scan.running()) << int(how);
        dialog.reset();
        EXPECT_FALSE(scan.running()) << int(how);
        EXPECT_TRUE(scan.stop_seen()) << int(how);
        QTest::qWait(50);  // the late box's queued line, had it not gone with the dialog
        EXPECT_TRUE(picked.empty()) << int(how);
    }
}

// ---- the size ----------------------------------------------------------------------------------

// The smallest screen the window fits on at its minimum size, with its frame, in logical pixels;
// main() sets it up at 100 % or at 150 %.
constexpr QSize kSmallestScreen = WINDOW_MINIMUM_SIZE + WINDOW_FRAME_ALLOWANCE;
constexpr char kScale150[] = "1.5";

TEST(BoxScanDialog, OpensShowingSixLinesAndTheButtonsWithinTheScreen) {
    ScriptedScan scan;
    BoxScanDialog dialog("pcan", scan.function());
    const Parts parts(dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_NE(dialog.screen(), nullptr);
    EXPECT_EQ(dialog.screen()->availableGeometry().size(), kSmallestScreen)
        << "the screen main() set up, at a scale of " << qgetenv("QT_SCALE_FACTOR").toStdString();

    // more lines than it shows, the widest likely among them
    for (int channel = 1; channel <= 9; ++channel) {
        scan.report(
            pcan("PCAN_USBBUS1" + std::to_string(channel), "4294967295", FoundBox::Use::pcan_view));
    }
    ASSERT_TRUE(eventually([&] { return parts.list->count() == 9; }));
    QTest::qWait(20);

    const QSize room = kSmallestScreen - WINDOW_FRAME_ALLOWANCE;
    EXPECT_LE(dialog.width(), room.width());
    EXPECT_LE(dialog.height(), room.height());
    const QRect viewport = parts.list->viewport()->rect();
    for (int row = 0; row < 6; ++row) {
        const QRect shown = parts.list->visualItemRect(parts.list->item(row));
        EXPECT_TRUE(shown.top() >= viewport.top() && shown.bottom() <= viewport.bottom())
            << "line " << row + 1 << " is cut";
    }
    // The widest line fits, or the dialog takes the screen's width before the list scrolls
    // (a face as wide as the one wine's offscreen screen falls on).
    EXPECT_TRUE(parts.list->horizontalScrollBar()->maximum() == 0 || dialog.width() == room.width())
        << "the list scrolls at a width of " << dialog.width();
    for (const QWidget* widget :
         {static_cast<QWidget*>(parts.status), static_cast<QWidget*>(parts.stop),
          static_cast<QWidget*>(parts.use), static_cast<QWidget*>(parts.close)}) {
        const QRect shown(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(widget->isVisible() && dialog.rect().contains(shown))
            << widget->objectName().toStdString();
    }
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    // Qt's offscreen platform with the one screen of kSmallestScreen, and its scale. Chosen here
    // rather than by the test's environment, whose QT_ variables wine does not hand on to a
    // Windows program; the platform reads the file from the working folder.
    const std::string_view at_150_percent = "--at-150-percent";
    int percent = 100;
    if (argc > 1 && argv[1] == at_150_percent) {
        qputenv("QT_SCALE_FACTOR", talo::kScale150);
        percent = 150;
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        return 1;
    }
    QFile screen(folder.filePath(QStringLiteral("screen.json")));
    if (!screen.open(QIODevice::WriteOnly) ||
        screen.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, )"
                                    R"("height": %2, "logicalDpi": 96}]})")
                         .arg(talo::kSmallestScreen.width() * percent / 100)
                         .arg(talo::kSmallestScreen.height() * percent / 100)
                         .toUtf8()) < 0) {
        return 1;
    }
    screen.close();
    const QString working_folder = QDir::currentPath();
    QDir::setCurrent(folder.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    QApplication application(argc, argv);
    QDir::setCurrent(working_folder);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
