#pragma once

// "导出诊断报告…": the window's diagnostic report, with what only the window knows.

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "frontend/diagnostic_report.hpp"

namespace talo {

// What the window knows of its run beyond the form: the adapter the run holds (reported after
// each open, forgotten at the run's end) and the latest status it showed.
struct WindowRunFacts {
    std::optional<AdapterCapabilities> running;
    std::optional<BridgeStatus> status;
};

// The devices Windows reports, asked for on a thread of their own (the query runs PowerShell for
// seconds) and handed to `done` on the window's thread. One query at a time; a query still in
// progress when this goes is waited for.
class WindowsDeviceQuery : public QObject {
public:
    using Done = std::function<void(std::vector<std::string> devices)>;

    explicit WindowsDeviceQuery(QObject* parent = nullptr);
    ~WindowsDeviceQuery() override;

    bool busy() const { return done_ != nullptr; }
    void start(Done done);

private:
    void check();

    std::future<std::vector<std::string>> devices_;
    Done done_;
    QTimer timer_;
};

// Writes the report of `input` to `path`, the window's log lines and recording folder included.
// Absent when it was written; else the message for the user, with the path and the system's
// reason.
std::optional<QString> export_report(const QString& path, ReportInput input,
                                     const QStringList& log_lines, const QString& recording_folder);

}  // namespace talo
