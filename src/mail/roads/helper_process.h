#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a helper program (sendmail, a password command) did.
struct HelperRun {
    enum class End { Exited, FailedToStart, Crashed, TimedOut, OutputTooLong };
    End end = End::FailedToStart;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;  // with HelperOutput::Answer: the first 4 KiB of standard error
    QString startError; // why it did not start
};

// What is kept of a helper's output.
enum class HelperOutput {
    // Standard output is the answer: at most 64 KiB of it; past that the helper is stopped and
    // the run ends as OutputTooLong. Standard error is only a reason: its first 4 KiB are kept.
    Answer,
    // Both streams merged are only diagnostics: the last 4 KiB are kept, so a helper that writes
    // without end costs neither memory nor an endless failure line.
    DiagnosticTail,
};

// Runs `command` (program and arguments, no shell) with `input` on its standard input, for at most
// `timeoutMs`; a helper still running then is killed and the run ends as TimedOut.
HelperRun runHelper(const QStringList& command, const QByteArray& input, int timeoutMs,
                    HelperOutput kept);
