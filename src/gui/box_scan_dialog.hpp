#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>

#include "adapters/box_scan.hpp"

class QLabel;
class QListWidget;
class QPushButton;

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

private:
    struct Inbox;

    // Shows what the scan's thread has put in the inbox since the last call: its thread queues a
    // call when it puts news into an empty inbox.
    Q_INVOKABLE void take_news();
    void show_box(const FoundBox& box);
    void show_end(const std::vector<FoundBox>& boxes);
    void show_error(const QString& message);

    void stop_scan();
    void pick(int row);
    void update_use_button();
    // The dialog's size on its screen: room for the widest likely line and a few more lines
    // than the six the list always shows, within the screen.
    void fit_to_screen();

    std::vector<FoundBox> boxes_;  // the list's lines, in order
    bool scanning_ = true;
    bool stop_requested_ = false;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* close_ = nullptr;
    std::unique_ptr<Inbox> inbox_;
    // Last, so that it starts once the widgets exist; the destructor joins it before any member
    // goes.
    std::jthread scan_;
};

}  // namespace talo
