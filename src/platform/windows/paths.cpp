#include "platform/paths.h"

#include <QDir>

namespace {

QString folderIn(const char* variable) {
    const QString base = qEnvironmentVariable(variable);
    return base.isEmpty() ? QString() : QDir::fromNativeSeparators(base) + u"/Sekora"_qs;
}

} // namespace

// %APPDATA%\Sekora: the roaming profile, so that a clerk's settings follow them to another PC
// of the office (Qt's generic config location would be the local one). Tests point APPDATA at a
// folder of their own.
QString userSettingsFolder() {
    return folderIn("APPDATA");
}

// %ProgramData%\Sekora, where the MSI installs an administrator's file.
QStringList machineSettingsFolders() {
    const QString folder = folderIn("ProgramData");
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}
