#pragma once

#include <QStringList>

// The system's own Japanese UI font families, best first, for the program to take the first that
// is installed; none where the desktop's font is already the right one (Linux).
QStringList preferredUiFonts();
