#include "platform/paths.h"

#include <QStandardPaths>

namespace {

const QString kFolder = QStringLiteral("/sekora");

} // namespace

// $XDG_CONFIG_HOME (default ~/.config), as desktop programs keep their settings; tests point it
// at a folder of their own.
QString userSettingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + kFolder;
}

// Each of $XDG_CONFIG_DIRS (default /etc/xdg).
QStringList machineSettingsFolders() {
    QStringList folders;
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    dirs.removeFirst(); // the user's own
    for (const QString& dir : std::as_const(dirs))
        folders += dir + kFolder;
    return folders;
}
