/*
 * Sends diagnostics to standard error and command-line results to standard output, each flushed at
 * once.
 */
#include "platform/diagnostics.h"

#include <cstdio>

void writeDiagnostic(const QString& line) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

QString displaySought() {
    const auto value = [](const char* name) {
        const QString set = qEnvironmentVariable(name);
        // An empty variable also shows as unset, e.g. "DISPLAY=unset".
        return set.isEmpty() ? u"unset"_qs : set;
    };
    return u"DISPLAY=%1, WAYLAND_DISPLAY=%2"_qs.arg(value("DISPLAY"), value("WAYLAND_DISPLAY"));
}

void writeOutput(const QString& text) {
    std::fputs(qUtf8Printable(text), stdout);
    std::fflush(stdout);
}
