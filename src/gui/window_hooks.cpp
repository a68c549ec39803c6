#include "gui/window_hooks.hpp"

#include <string>
#include <utility>

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "adapters/box_scan.hpp"

namespace talo {

namespace {

// The answer a check gives the window's save dialogs through its environment, if any.
QString preset_save_path(WindowHooks::SaveDialog dialog) {
    switch (dialog) {
        case WindowHooks::SaveDialog::recording:
            return qEnvironmentVariable("TALO_GUI_RECORD_FILE");
        case WindowHooks::SaveDialog::log:
            return qEnvironmentVariable("TALO_GUI_LOG_FILE");
        case WindowHooks::SaveDialog::report:
            return qEnvironmentVariable("TALO_GUI_REPORT_FILE");
    }
    return {};
}

}  // namespace

void fill_default_hooks(WindowHooks& hooks, QWidget* window) {
    if (!hooks.make_worker) {
        hooks.make_worker = [](const UdpBridgeConfig& config,
                               std::shared_ptr<MessageQueue> messages) {
            return std::make_unique<BridgeWorker>(config, std::move(messages));
        };
    }
    if (!hooks.show_error) {
        hooks.show_error = [window](const QString& title, const QString& text) {
            QMessageBox::critical(window, title, text);
        };
    }
    if (!hooks.choose_save_path) {
        // The system's own dialog on Windows (Qt's default for these calls).
        hooks.choose_save_path = [window](WindowHooks::SaveDialog dialog,
                                          const QString& suggested) {
            if (QString preset = preset_save_path(dialog); !preset.isEmpty()) {
                return preset;
            }
            switch (dialog) {
                case WindowHooks::SaveDialog::recording:
                    return QFileDialog::getSaveFileName(window, QStringLiteral("录制通信到文件"),
                                                        suggested,
                                                        QStringLiteral("pcapng 文件 (*.pcapng)"));
                case WindowHooks::SaveDialog::log:
                    break;
                case WindowHooks::SaveDialog::report:
                    return QFileDialog::getSaveFileName(window, QStringLiteral("导出诊断报告"),
                                                        suggested,
                                                        QStringLiteral("文本文件 (*.txt)"));
            }
            return QFileDialog::getSaveFileName(window, QStringLiteral("保存日志"), suggested,
                                                QStringLiteral("文本文件 (*.txt)"));
        };
    }
    if (!hooks.scan_boxes) {
        hooks.scan_boxes = [](const std::string& adapter, const FoundBoxHandler& on_found,
                              const std::stop_token& stop) {
            return scan_boxes(adapter, BusConfig{}, on_found, stop);
        };
    }
    if (!hooks.open_folder) {
        hooks.open_folder = [](const QString& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
}

}  // namespace talo
