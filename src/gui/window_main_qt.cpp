#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include "frontend/crash_notice.hpp"
#include "gui/main_window.hpp"
#include "gui/session_end_filter.hpp"
#include "gui/window_icon.hpp"
#include "gui/window_main.hpp"
#include "gui/window_session_end.hpp"
#include "platform/console_output.hpp"
#include "platform/process_info.hpp"

namespace talo {

namespace {

using Clock = std::chrono::steady_clock;

// Qt's own messages while it connects to the display. When it cannot, Qt aborts through a fatal
// message; the program ends instead with one line of its own and exit status 1. The other
// messages are held back until the connection stands, so that a failure prints nothing else.
std::vector<QString>& held_messages() {
    static std::vector<QString> messages;
    return messages;
}

QString failed_plugin(const QString& fatal_text) {
    static const QRegularExpression plugin(QStringLiteral("platform plugin \"([^\"]*)\""));
    for (const QString& text : held_messages()) {
        if (const auto match = plugin.match(text); match.hasMatch()) {
            return match.captured(1);
        }
    }
    return plugin.match(fatal_text).captured(1);
}

void hold_startup_message(QtMsgType type, const QMessageLogContext& /*context*/,
                          const QString& text) {
    if (type != QtFatalMsg) {
        held_messages().push_back(text);
        return;
    }
    const QString plugin = failed_plugin(text);
    const QString reason = plugin.isEmpty()
                               ? QStringLiteral("Qt 平台插件无法初始化")
                               : QStringLiteral("Qt 平台插件“%1”无法初始化").arg(plugin);
    platform::write_line(stderr,
                         (QStringLiteral("错误: 无法打开图形界面：%1，请检查显示环境（DISPLAY、"
                                         "WAYLAND_DISPLAY）或 QT_QPA_PLATFORM。")
                              .arg(reason))
                             .toStdString());
    std::_Exit(1);
}

void release_held_messages() {
    for (const QString& text : held_messages()) {
        platform::write_line(stderr, text.toStdString());
    }
    held_messages().clear();
}

// With TALO_GUI_REPORT_STARTUP=1: prints the time from entering window_main to the first frame
// the window has drawn, then ends the program.
class FirstFrameReport : public QObject {
public:
    explicit FirstFrameReport(Clock::time_point since, QObject* parent)
        : QObject(parent), since_(since) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // the frame reaches the screen once this paint pass has been flushed
            QTimer::singleShot(0, this, [this] {
                const auto ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - since_).count();
                platform::write_line(stdout, "首帧绘制：" + std::to_string(ms) + " ms");
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Clock::time_point since_;
    bool seen_ = false;
};

}  // namespace

int window_main(const std::string& version_line) {
    const auto entered = Clock::now();
    // Qt reads its own options from the command line; the program's other arguments are
    // ignored, so Qt sees the program name alone.
    char name[] = "talo-canfd-bridge";
    char* arguments[] = {name, nullptr};
    int count = 1;

    qInstallMessageHandler(hold_startup_message);
    QApplication application(count, arguments);
    qInstallMessageHandler(nullptr);
    release_held_messages();
    set_program_icon();

    WindowHooks hooks;
    hooks.version_line = version_line;
    CanfdBridgeGui window(std::move(hooks));
    // A crash of an earlier run (its module may still be on CAN FD) is named at the start.
    if (const auto notice = take_crash_notice()) {
        window.append_log(QString::fromStdString(*notice));
    }
    QObject::connect(&window, &CanfdBridgeGui::ended, &application, &QCoreApplication::quit);
    if (platform::environment_variable("TALO_GUI_REPORT_STARTUP") == "1") {
        window.installEventFilter(new FirstFrameReport(entered, &window));
    }
    // Logoff and shutdown on Windows stop the run and wait for its teardown.
    WindowSessionEnd session_end(window);
    const auto session_end_filter = SessionEndFilter::install(application, session_end);
    window.show();
    QApplication::exec();

    // The event loop may end while a run is active (Qt quits at the end of a session, or
    // quit() came from elsewhere): stop it and wait for its teardown, so that no worker thread
    // outlives main.
    if (!window.end_session(SESSION_END_WAIT)) {
        // A run stuck past its teardown: end the process here rather than let the thread meet
        // the program's static destruction.
        platform::write_line(stderr, "错误: 桥接线程未能在限定时间内结束，程序直接退出。");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return 0;
}

}  // namespace talo
