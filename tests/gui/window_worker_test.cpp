// The window with the real worker and bridge behind it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "gui/main_window.hpp"
#include "settings_home.hpp"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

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
