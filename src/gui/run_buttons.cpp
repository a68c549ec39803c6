/*
 * Builds the row of buttons and passes each click on as a signal of the row, so a receiver needs
 * no access to the single buttons. The row holds no run state of its own: show_run() derives the
 * texts and enabled states from its two arguments. The constructor leaves all buttons enabled, so
 * show_run() has to be called once before the row matches an idle window, and again after each
 * change of the run.
 */
#include "gui/run_buttons.hpp"

#include <QHBoxLayout>
#include <QPushButton>

namespace talo {

namespace {

const QString kStartText = QStringLiteral("启动并配对");
const QString kApplyText = QStringLiteral("应用配置并重新配对");
const QString kWaitText = QStringLiteral("等待停止...");

QPushButton* button(const char* name, const QString& text, int padding_x, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    result->setStyleSheet(QStringLiteral("padding: 6px %1px;").arg(padding_x));
    return result;
}

}  // namespace

RunButtons::RunButtons(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    start_ = button("start", kStartText, 12, this);
    repair_ = button("repair", QStringLiteral("重新配对当前 ID"), 10, this);
    stop_ = button("stop", QStringLiteral("停止并切回 USB"), 10, this);
    clear_ = button("clear_log", QStringLiteral("清空日志"), 10, this);
    save_log_ = button("save_log", QStringLiteral("保存日志…"), 10, this);
    report_ = button("export_report", QStringLiteral("导出诊断报告…"), 10, this);
    for (auto* each : {start_, repair_, stop_, clear_, save_log_, report_}) {
        row->addWidget(each);
    }
    // The stretch takes the spare width and so keeps the buttons together on the left.
    row->addStretch(1);

    connect(start_, &QPushButton::clicked, this, &RunButtons::start_clicked);
    connect(repair_, &QPushButton::clicked, this, &RunButtons::repair_clicked);
    connect(stop_, &QPushButton::clicked, this, &RunButtons::stop_clicked);
    connect(clear_, &QPushButton::clicked, this, &RunButtons::clear_clicked);
    connect(save_log_, &QPushButton::clicked, this, &RunButtons::save_log_clicked);
    connect(report_, &QPushButton::clicked, this, &RunButtons::report_clicked);
}

// stopping outranks running: with both true the start button shows kWaitText, and start, re-pair
// and stop are all disabled.
void RunButtons::show_run(bool running, bool stopping) {
    start_->setEnabled(!stopping);
    start_->setText(stopping ? kWaitText : running ? kApplyText : kStartText);
    repair_->setEnabled(!stopping);
    stop_->setEnabled(!stopping && running);
}

}  // namespace talo
