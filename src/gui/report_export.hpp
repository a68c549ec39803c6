#pragma once

// "导出诊断报告…": the window's diagnostic report, with what only the window knows.

#include <optional>

#include <QString>
#include <QStringList>

#include "frontend/diagnostic_report.hpp"

namespace talo {

// What the window knows of its run beyond the form: the adapter the run holds (reported after
// each open, forgotten at the run's end) and the latest status it showed.
struct WindowRunFacts {
    std::optional<AdapterCapabilities> running;
    std::optional<BridgeStatus> status;
};

// Writes the report of `input` to `path`, the window's log lines and recording folder included.
// Absent when it was written; else the message for the user, with the path and the system's
// reason.
std::optional<QString> export_report(const QString& path, ReportInput input,
                                     const QStringList& log_lines, const QString& recording_folder);

}  // namespace talo
