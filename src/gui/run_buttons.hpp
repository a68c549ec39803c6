#pragma once

#include <QWidget>

class QPushButton;

namespace talo {

// The row of run buttons: "启动并配对" (or "应用配置并重新配对" while a run is up),
// "重新配对当前 ID", "停止并切回 USB", "清空日志", "保存日志…" and "导出诊断报告…", left-aligned.
class RunButtons : public QWidget {
    Q_OBJECT

public:
    explicit RunButtons(QWidget* parent = nullptr);

    // Idle: start and re-pair. Running: apply, re-pair and stop. Stopping: "等待停止..." and
    // nothing but clearing the log until the run has ended.
    void show_run(bool running, bool stopping);

    QPushButton* clear_button() const { return clear_; }
    QPushButton* save_log_button() const { return save_log_; }
    QPushButton* report_button() const { return report_; }

signals:
    void start_clicked();
    void repair_clicked();
    void stop_clicked();
    void clear_clicked();
    void save_log_clicked();
    void report_clicked();

private:
    QPushButton* start_ = nullptr;
    QPushButton* repair_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_log_ = nullptr;
    QPushButton* report_ = nullptr;
};

}  // namespace talo
