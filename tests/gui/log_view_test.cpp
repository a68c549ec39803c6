// The window's log view: the lines it keeps, and where it scrolls while a run logs.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPoint>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <string>

#include "gui/log_view.hpp"
#include "settings_home.hpp"
#include "window_fixture.hpp"

namespace talo {
namespace {

using namespace gui_tests;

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

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
