// The window's settings form: what its fields show, how the module ID steps, the keyboard
// path through it, and the dialog of a form that is refused.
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

// The keyboard path from the first field to the start button stays as it was (the window check
// types the ports and starts the run by it); the switch comes after the buttons, the save and
// recording controls after it, and the device row last.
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
    for (int i = 0; i < 17; ++i) {
        order << name_of(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // idle: the disabled stop button takes no focus, nor "打开所在文件夹" before a recording
    EXPECT_EQ(order,
              (QStringList{"adapter", "channel", "bitrate", "-", "module_id", "+", "bind_port",
                           "peer_port", "start", "repair", "clear_log", "reconnect", "save_log",
                           "record", "model", "device_index", "scan_boxes"}));
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
