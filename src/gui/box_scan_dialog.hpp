#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <QDialog>

#include "adapters/box_scan.hpp"

namespace talo {

// A scan of one adapter family's boxes: scan_boxes for the real thing, a stand-in in tests. It
// runs on a thread of its own; `on_found` is called there.
using ScanBoxes = std::function<std::vector<FoundBox>(
    const std::string& adapter, const FoundBoxHandler& on_found, std::stop_token stop)>;

// The dialog "查找 CAN 盒": it starts a scan of the adapter family when it opens, fills its list
// as boxes are found (one line each, as the console prints them), and can stop the scan. Picking
// a box (a double click, or "使用所选") emits `picked` and closes the dialog. Closing it while it
// scans stops the scan and waits for the open in progress.
class BoxScanDialog : public QDialog {
    Q_OBJECT

public:
    BoxScanDialog(std::string adapter, ScanBoxes scan, QWidget* parent = nullptr);
    ~BoxScanDialog() override;

    // True while the scan runs.
    bool scanning() const;

signals:
    void picked(const talo::FoundBox& box);
};

}  // namespace talo
