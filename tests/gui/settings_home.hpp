#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace talo::gui_tests {

// Keeps the window's settings in `home`, a temporary folder, so that no test reads or writes the
// user's own settings. Windows keeps the native format in the registry, which no path moves:
// files there too.
inline void keep_settings_in(const QTemporaryDir& home) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, home.path());
    }
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// The main() of a window test: its settings in a temporary folder of its own, a QApplication,
// then every test.
inline int run_window_tests(int argc, char** argv) {
    const QTemporaryDir settings_home;
    if (!settings_home.isValid()) {
        return 1;
    }
    keep_settings_in(settings_home);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace talo::gui_tests
