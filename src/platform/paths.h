#pragma once

#include <QString>
#include <QStringList>

// Where Sekora's settings live. Each folder holds sekora.conf; the machine's folders hold the
// administrator's isp/ folder too.

// The user's own folder, the only one the program writes, whether it exists or not.
QString userSettingsFolder();

// The machine's folders an administrator writes, in the order they are read.
QStringList machineSettingsFolders();
