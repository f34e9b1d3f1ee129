#include "platform/diagnostics.h"

#include <windows.h>

#include <cstdio>

namespace {

// A GUI program has no console; started from one (sekora-settings --print in cmd or
// PowerShell), it writes to that console, and otherwise to what its standard handles are (a
// file or pipe it was given, or nowhere).
void attachConsole() {
    static const bool attached = [] {
        if (GetStdHandle(STD_OUTPUT_HANDLE) || !AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        return true;
    }();
    Q_UNUSED(attached);
}

void write(FILE* stream, const QString& text) {
    attachConsole();
    std::fputs(qUtf8Printable(text), stream);
    std::fflush(stream);
}

} // namespace

void writeDiagnostic(const QString& line) {
    write(stderr, line + u'\n');
}

void writeOutput(const QString& text) {
    // The console shows UTF-8 as such once told so.
    SetConsoleOutputCP(CP_UTF8);
    write(stdout, text);
}

QString displaySought() {
    return u"the interactive desktop of this session"_qs;
}
