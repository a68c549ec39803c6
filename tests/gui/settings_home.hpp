#pragma once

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

}  // namespace talo::gui_tests
