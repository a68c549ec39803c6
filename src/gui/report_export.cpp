#include "gui/report_export.hpp"

#include <exception>
#include <utility>

#include <QDir>

#include "platform/process_info.hpp"

namespace talo {

std::optional<QString> export_report(const QString& path, ReportInput input,
                                     const QStringList& log_lines, const QString& recording_folder) {
    std::vector<std::string> lines;
    const qsizetype first =
        std::max<qsizetype>(0, log_lines.size() - static_cast<qsizetype>(REPORT_LOG_LINES));
    for (qsizetype i = first; i < log_lines.size(); ++i) {
        lines.push_back(log_lines[i].toStdString());
    }
    input.log_lines = std::move(lines);
    if (!recording_folder.isEmpty()) {
        input.recording_folder =
            platform::path_from_utf8(QDir::toNativeSeparators(recording_folder).toStdString());
    }
    try {
        write_report_file(platform::path_from_utf8(path.toStdString()), report_text(input));
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

}  // namespace talo
