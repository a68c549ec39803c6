// The program's icon: every size the build renders, drawn, and on the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>

#include "gui/main_window.hpp"
#include "gui/window_icon.hpp"
#include "settings_home.hpp"

namespace talo {
namespace {

TEST(WindowIconTest, WindowShowsTheProgramsIconAtEverySize) {
    set_program_icon();
    const QIcon application_icon = QApplication::windowIcon();
    ASSERT_FALSE(application_icon.isNull());
    const QList<QSize> sizes = application_icon.availableSizes();
    for (const int side : {16, 24, 32, 48, 64, 256}) {
        const QSize size(side, side);
        EXPECT_TRUE(sizes.contains(size)) << side;
        // drawn, not blank: the CAN block's blue at the left, nothing in the top corner
        const QImage image = application_icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), size);
        const QColor can_block = image.pixelColor(side / 6, side / 2);
        EXPECT_GT(can_block.blue(), 150) << side;
        EXPECT_LT(can_block.red(), 80) << side;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << side;
    }

    const CanfdBridgeGui window;
    EXPECT_EQ(window.windowIcon().cacheKey(), application_icon.cacheKey());
}

}  // namespace
}  // namespace talo

int main(int argc, char** argv) {
    return talo::gui_tests::run_window_tests(argc, argv);
}
