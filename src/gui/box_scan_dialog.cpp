#include "gui/box_scan_dialog.hpp"

#include <utility>

namespace talo {

BoxScanDialog::BoxScanDialog(std::string adapter, ScanBoxes scan, QWidget* parent)
    : QDialog(parent) {
    static_cast<void>(std::move(adapter));
    static_cast<void>(std::move(scan));
    setWindowTitle(QStringLiteral("查找 CAN 盒"));
}

BoxScanDialog::~BoxScanDialog() = default;

bool BoxScanDialog::scanning() const {
    return false;
}

}  // namespace talo
