#pragma once

#include <QString>

// Where the program's own lines go: the failure lines an administrator reads (on Linux standard
// error, which a desktop session's journal keeps), and what a command-line use prints.

// One line for the administrator; `line` ends without a line break.
void writeDiagnostic(const QString& line);

// What a command-line use prints as its result, as it is.
void writeOutput(const QString& text);

// Where the system looked for a display to open a window on, for the line that says none was
// found: on Linux the DISPLAY and WAYLAND_DISPLAY variables.
QString displaySought();
