/*
 * Fetches the device list on a separate thread and writes the diagnostic report. start() launches
 * the query and a 50 ms timer; check() runs on that timer until the result is there, then passes
 * it to the callback start() stored. export_report() does not depend on the query: it completes
 * its copy of the input and hands a write error back as text.
 */
#include "gui/report_export.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <QDir>

#include "platform/device_query.hpp"
#include "platform/process_info.hpp"

namespace talo {

WindowsDeviceQuery::WindowsDeviceQuery(QObject* parent) : QObject(parent) {
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, &WindowsDeviceQuery::check);
}

WindowsDeviceQuery::~WindowsDeviceQuery() {
    // check() leaves the future invalid once it has taken the result, so this blocks only for a
    // result not yet collected.
    if (devices_.valid()) {
        devices_.wait();
    }
}

void WindowsDeviceQuery::start(Done done) {
    done_ = std::move(done);
    devices_ =
        std::async(std::launch::async, [] { return platform::detect_windows_canfd_devices(); });
    timer_.start();
}

void WindowsDeviceQuery::check() {
    if (devices_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    timer_.stop();
    auto devices = devices_.get();
    // done_ is emptied before the callback runs, so busy() is already false inside it.
    std::exchange(done_, nullptr)(std::move(devices));
}

std::optional<QString> export_report(const QString& path, ReportInput input,
                                     const QStringList& log_lines,
                                     const QString& recording_folder) {
    std::vector<std::string> lines;
    // Keeps the newest REPORT_LOG_LINES lines; for a shorter log the signed difference is negative
    // and becomes 0.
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
