// "导出诊断报告…" with the real worker on the virtual ZLG box: the report of a box opened for a
// moment, the one dialog of a file that cannot be written, and a report while a run holds the
// box, which opens it no second time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <utility>
#include <vector>

#include "adapters/zcan_library.hpp"
#include "gui/main_window.hpp"
#include "gui/module_id_control.hpp"
#include "platform/udp_socket.hpp"
#include "settings_home.hpp"
#include "sim/zcan_sim_control.h"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

constexpr int kWaitMs = 15'000;

// Function has to be the pointer type of the very function named: the cast checks nothing, so
// callers take the type from the simulator's declaration with decltype and repeat the name as the
// string.
template <typename Function>
Function control(const char* name) {
    const auto& library = zcan::load_zlg_dll(std::filesystem::path(TALO_SIM_ZLG_DIR));
    return reinterpret_cast<Function>(library.library->symbol(name));
}

std::size_t opens() {
    return control<decltype(&talo_sim_call_count)>("talo_sim_call_count")("ZCAN_OpenDevice");
}

// An unreadable file gives no bytes, so a missing report fails the checks on its content. Without
// the Text flag line ends stay as written, \r\n included.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString read_text(const QString& path) {
    return QString::fromUtf8(read_bytes(path));
}

class WindowReport : public ::testing::Test {
protected:
    // The library folder and the simulator's state are set before the window exists, so whatever
    // it opens finds this box. The serial and module ID 5 are what the tests look for in the
    // report, and the window is given the same ID below.
    WindowReport() {
        qputenv("TALO_CANFD_ZLG_LIB_DIR", TALO_SIM_ZLG_DIR);
        control<decltype(&talo_sim_reset)>("talo_sim_reset")();
        control<decltype(&talo_sim_set_serial)>("talo_sim_set_serial")("ZLG-WINDOW-1");
        control<decltype(&talo_sim_set_module_id)>("talo_sim_set_module_id")(5);
        host.bind("127.0.0.1", 0);
        window = std::make_unique<CanfdBridgeGui>(WindowHooks{
            .make_worker = {},
            .show_error =
                [this](const QString& title, const QString& text) {
                    errors.push_back({title, text});
                },
            .choose_save_path =
                [this](WindowHooks::SaveDialog dialog, const QString& suggested) {
                    // Tests set answer before exporting: it is handed back for every save dialog,
                    // whose kind and suggested path are kept for checking.
                    asked.emplace_back(dialog, suggested);
                    return answer;
                },
            .version_line = "2.1.0 (commit window-test)",
        });
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Port 0 lets the system choose a free port. The probe learns one for the bridge and goes
        // out of scope with the constructor, before a run needs it; host stays bound as the peer.
        platform::UdpSocket probe;
        probe.bind("127.0.0.1", 0);
        field("bind_port")->setText(QString::number(probe.local_address().port));
        field("peer_port")->setText(QString::number(host.local_address().port));
        window->findChild<ModuleIdControl*>("module_id")->set_text("5");
    }

    ~WindowReport() override {
        // A run may still hold the box, so the window is closed and given time to end before the
        // simulator is reset. A timeout is not reported; teardown goes on.
        if (!window->has_ended()) {
            window->close();
            static_cast<void>(QTest::qWaitFor([this] { return window->has_ended(); }, kWaitMs));
        }
        control<decltype(&talo_sim_reset)>("talo_sim_reset")();
        qunsetenv("TALO_CANFD_ZLG_LIB_DIR");
    }

    QLineEdit* field(const char* name) {
        auto* found = window->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char* name) {
        auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Clicks "导出诊断报告…" and waits until the report is written or its error shown.
    void export_report() {
        const auto saved = [this] { return log_text().count(QStringLiteral("诊断报告已保存到 ")); };
        // Compared with the count before the click, so that an earlier report's line in the same
        // log does not end the wait. Any error ends it, so errors has to be empty on entry.
        const auto before = saved();
        click("export_report");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.empty() || saved() > before; }, kWaitMs));
    }
    QString log_text() {
        return window->findChild<QWidget*>("log")->property("plainText").toString();
    }

    QTemporaryDir folder;
    platform::UdpSocket host;
    QString answer;
    std::vector<std::pair<WindowHooks::SaveDialog, QString>> asked;
    std::vector<Dialog> errors;
    // Declared last and so destroyed first: its hooks use errors, asked and answer, which must
    // outlive it.
    std::unique_ptr<CanfdBridgeGui> window;
};

TEST_F(WindowReport, AnIdleWindowReportsTheBoxOfAShortOpenAndItsLog) {
    answer = QDir(folder.path()).filePath(QStringLiteral("诊断 报告.txt"));
    window->append_log(QStringLiteral("a line the log holds"));
    const std::size_t before = opens();
    export_report();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].first, WindowHooks::SaveDialog::report);
    EXPECT_TRUE(QFileInfo(asked[0].second)
                    .fileName()
                    .contains(QRegularExpression("^talo-canfd-report-\\d{8}-\\d{6}\\.txt$")))
        << asked[0].second.toStdString();
    EXPECT_TRUE(errors.empty());
    const QString text = read_text(answer);
    // The byte order mark is checked on the raw bytes, as fromUtf8 drops it from the text.
    EXPECT_TRUE(read_bytes(answer).startsWith("\xEF\xBB\xBF"));
    for (const QString& line :
         {QStringLiteral("程序: talo-canfd-bridge"),
          QStringLiteral("版本: 2.1.0 (commit window-test)"), QStringLiteral("模组 ID: 5"),
          QStringLiteral("序列号: ZLG-WINDOW-1"), QStringLiteral("型号: USBCANFD-200U"),
          QStringLiteral("状态: 无运行")}) {
        // Matches a whole line, so "模组 ID: 5" is not found in "模组 ID: 51". escape() keeps the
        // version's dots and brackets literal, and either line end is accepted.
        EXPECT_TRUE(text.contains(
            QRegularExpression("(^|\\n)" + QRegularExpression::escape(line) + "\\r?\\n")))
            << line.toStdString() << "\n"
            << text.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("\n录制文件夹: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("a line the log holds")));
    // The report opens the box exactly once and leaves no device open.
    EXPECT_EQ(opens(), before + 1);
    EXPECT_EQ(control<decltype(&talo_sim_open_devices)>("talo_sim_open_devices")(), 0U);
    EXPECT_TRUE(log_text().trimmed().endsWith(QStringLiteral("诊断报告已保存到 ") +
                                              QDir::toNativeSeparators(answer)))
        << log_text().toStdString();
}

TEST_F(WindowReport, AFileThatCannotBeWrittenGivesOneDialogAndLeavesNothing) {
    const QString missing = QDir(folder.path()).filePath(QStringLiteral("missing"));
    // The parent folder does not exist, so the file cannot be created; the last check makes sure
    // the export did not create the folder either.
    answer = QDir(missing).filePath(QStringLiteral("report.txt"));
    export_report();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].title, QStringLiteral("导出诊断报告失败"));
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("无法保存诊断报告到 ") +
                                          QDir::toNativeSeparators(answer) + QStringLiteral("：")))
        << errors[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(WindowReport, WhileARunHoldsTheBoxTheReportTakesItsAdapter) {
    click("start");
    ASSERT_TRUE(QTest::qWaitFor([this] { return log_text().contains("UDP 桥接已启动"); }, kWaitMs))
        << log_text().toStdString();
    // Taken once the run has logged its start, so the run's own open is already counted and a
    // further one for the report would show.
    const std::size_t before = opens();
    answer = QDir(folder.path()).filePath(QStringLiteral("running.txt"));
    export_report();
    EXPECT_TRUE(errors.empty());
    const QString text = read_text(answer);
    EXPECT_TRUE(text.contains(QStringLiteral("来源: 运行中的适配器（不另行打开）")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("状态: 运行中"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("序列号: ZLG-WINDOW-1"))) << text.toStdString();
    EXPECT_EQ(opens(), before) << "a second open of the box the run holds";
    click("stop");
    // The full stop matters: kUnconfirmedLine has a comma there, so a run whose module did not
    // confirm the switch back to USB does not pass.
    ASSERT_TRUE(QTest::qWaitFor([this] { return log_text().contains("桥接已停止。"); }, kWaitMs))
        << log_text().toStdString();
}

// A single Tab from scan_boxes has to reach export_report, so a widget put between the two in the
// tab order fails this test.
TEST_F(WindowReport, ItsTabStopComesAfterEveryOther) {
    auto* scan = window->findChild<QPushButton*>("scan_boxes");
    ASSERT_NE(scan, nullptr);
    scan->setFocus();
    QTest::keyClick(scan, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->findChild<QPushButton*>("export_report"));
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
