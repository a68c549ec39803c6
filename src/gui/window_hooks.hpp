#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "bridge/bridge_config.hpp"
#include "frontend/bridge_worker.hpp"
#include "gui/box_scan_dialog.hpp"

class QWidget;

namespace talo {

// What the window takes from outside. Empty members take the real thing.
struct WindowHooks {
    // The files the window asks the user for.
    enum class SaveDialog { recording, log, report };

    using MakeWorker = std::function<std::unique_ptr<BridgeWorker>(const UdpBridgeConfig&,
                                                                   std::shared_ptr<MessageQueue>)>;
    using ShowError = std::function<void(const QString& title, const QString& text)>;
    using ChooseSavePath = std::function<QString(SaveDialog dialog, const QString& suggested)>;
    using OpenFolder = std::function<void(const QString& folder)>;

    // Creates the worker of one start: a BridgeWorker running run_udp_bridge.
    MakeWorker make_worker;
    // Shows an error to the user: a modal message box.
    ShowError show_error;
    // Asks for a file to write, suggesting a path; empty when cancelled. The system's save
    // dialog, unless TALO_GUI_RECORD_FILE (a recording), TALO_GUI_LOG_FILE (a saved log) or
    // TALO_GUI_REPORT_FILE (a diagnostic report) names the file: then that is the answer and no
    // dialog opens, for the window's checks.
    ChooseSavePath choose_save_path{};
    // Opens a folder in the system's file manager.
    OpenFolder open_folder{};
    // Finds the boxes of an adapter family that are plugged in: scan_boxes with the libraries
    // found as a run finds them. The form reads PCAN's attached channels through it, and the
    // dialog "查找 CAN 盒" scans with it.
    ScanBoxes scan_boxes{};
    // The version and build the diagnostic report names (version_line()); the version alone
    // where it is empty.
    std::string version_line{};
};

// Fills every empty member with the real thing; dialogs open over `window`.
void fill_default_hooks(WindowHooks& hooks, QWidget* window);

}  // namespace talo
