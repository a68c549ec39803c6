#include "gui/window_icon.hpp"

#include <array>

#include <QApplication>
#include <QPixmap>
#include <QString>

// The resource lives in a static library: its registration is linked in only when named here,
// outside any namespace.
static void init_icon_resource() {
    Q_INIT_RESOURCE(talo_window_icon);
}

namespace talo {

namespace {

constexpr std::array kIconSizes{16, 24, 32, 48, 64, 256};

}  // namespace

QIcon program_icon() {
    init_icon_resource();
    QIcon icon;
    for (const int size : kIconSizes) {
        // Read now rather than on first use, so that a missing size is missing from the icon.
        const QPixmap pixmap(QStringLiteral(":/talo/talo-canfd-bridge-%1.png").arg(size));
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

void set_program_icon() {
    QApplication::setWindowIcon(program_icon());
}

}  // namespace talo
