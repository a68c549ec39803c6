#pragma once

// What the window writes to files of the user's choice: the names it suggests for a recording
// and a saved log, and the saved log itself.

#include <optional>

#include <QDateTime>
#include <QString>

namespace talo {

// "talo-canfd-20261216-093005.pcapng", in local time.
QString recording_file_name(const QDateTime& now);
// "talo-canfd-log-20261216-093005.txt", in local time.
QString log_file_name(const QDateTime& now);

// "talo-canfd-report-20261216-093005.txt", in local time.
QString report_file_name(const QDateTime& now);

// The user's documents folder, where nothing else was chosen yet.
QString documents_folder();

// `folder`/`name`, or `folder`/`name` with "-2", "-3", … before the extension where a file of
// that name is there already, so that one run never overwrites another's file.
QString unused_file_path(const QString& folder, const QString& name);

// Writes `text`, lines ended by "\n", to `path` as UTF-8 with a byte order mark, its lines ended
// as the system's text files end them ("\r\n" on Windows). The file is replaced only once it is
// complete. On failure nothing is replaced and the result is the message for the user:
// "无法保存日志到 {path}：{the system's reason}".
std::optional<QString> write_log_file(const QString& path, const QString& text);

}  // namespace talo
