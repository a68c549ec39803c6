/*
 * Makes time-stamped file names, finds a path that is still free and writes the saved log. The
 * naming functions only build text; unused_file_path() looks at the disk but reserves nothing, so
 * its answer holds for the moment of the call.
 */
#include "gui/saved_files.hpp"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace talo {

namespace {

QString stamp(const QDateTime& now) {
    return now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

}  // namespace

QString recording_file_name(const QDateTime& now) {
    return QStringLiteral("talo-canfd-%1.pcapng").arg(stamp(now));
}

QString log_file_name(const QDateTime& now) {
    return QStringLiteral("talo-canfd-log-%1.txt").arg(stamp(now));
}

QString report_file_name(const QDateTime& now) {
    return QStringLiteral("talo-canfd-report-%1.txt").arg(stamp(now));
}

QString documents_folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty string when it cannot determine the location; the home folder then
    // stands in.
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QString unused_file_path(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString path = dir.filePath(name);
    const QFileInfo info(name);
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    // The plain name is tried first, so numbering begins at 2: with "a.txt" and "a-2.txt" present
    // the result is "a-3.txt".
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path =
            dir.filePath(QStringLiteral("%1-%2%3").arg(info.completeBaseName()).arg(n).arg(suffix));
    }
    return path;
}

std::optional<QString> write_log_file(const QString& path, const QString& text) {
    QSaveFile file(path);
    // Text mode writes each "\n" as the system's line end.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        // QSaveFile puts the data in place only at commit(). After a short write commit() is
        // skipped, and an existing file at the path stays untouched.
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (written) {
        return std::nullopt;
    }
    return QStringLiteral("无法保存日志到 %1：%2")
        .arg(QDir::toNativeSeparators(path), file.errorString());
}

}  // namespace talo
