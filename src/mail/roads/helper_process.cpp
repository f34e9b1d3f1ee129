/*
 * Runs a helper program with the given input under one deadline and keeps a bounded part of its
 * output. The loop waits for output or for the end, calls collect to read and trim what arrived,
 * and stops when the helper ends, its answer outgrows the limit or the deadline passes. A helper
 * still running at that point is killed. The HelperRun end is chosen afterwards, and an oversized
 * answer takes precedence over a timeout.
 */
#include "mail/roads/helper_process.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

constexpr qsizetype kAnswerLimit = 64 * 1024;
constexpr qsizetype kDiagnosticTail = 4 * 1024;

} // namespace

HelperRun runHelper(const QStringList& command, const QByteArray& input, int timeoutMs,
                    HelperOutput kept) {
    HelperRun run;
    QProcess helper;
    if (kept == HelperOutput::DiagnosticTail)
        helper.setProcessChannelMode(QProcess::MergedChannels);
    const QDeadlineTimer deadline(timeoutMs);
    helper.start(command.value(0), command.mid(1));
    // Waiting for the start already spends the deadline; on failure end keeps its default,
    // FailedToStart.
    if (!helper.waitForStarted(int(deadline.remainingTime()))) {
        run.startError = helper.errorString();
        return run;
    }
    helper.write(input);
    // Closing standard input lets a helper that reads to end of input stop reading.
    helper.closeWriteChannel();

    // Reads what is there; false once an answer has grown past its limit.
    const auto collect = [&] {
        run.output += helper.readAllStandardOutput();
        if (kept == HelperOutput::Answer) {
            run.errors += helper.readAllStandardError();
            // truncate cuts the end, so only the first 4 KiB of standard error survive.
            run.errors.truncate(kDiagnosticTail);
            return run.output.size() <= kAnswerLimit;
        }
        // Keeps the newest 4 KiB: after 10 KiB of output, only the last 4,096 bytes remain.
        run.output = run.output.right(kDiagnosticTail);
        return true;
    };
    bool withinLimit = true;
    while (helper.state() != QProcess::NotRunning && withinLimit && !deadline.hasExpired()) {
        // No more to read but still running (its output closed): wait for the end instead.
        if (!helper.waitForReadyRead(int(deadline.remainingTime())) &&
            helper.state() != QProcess::NotRunning)
            helper.waitForFinished(int(deadline.remainingTime()));
        withinLimit = collect();
    }
    // Decided before the kill: a helper still running with its answer within the limit ran out of
    // time, while one stopped for a long answer ends as OutputTooLong.
    const bool timedOut = helper.state() != QProcess::NotRunning && withinLimit;
    if (helper.state() != QProcess::NotRunning) {
        helper.kill();
        helper.waitForFinished();
    } else {
        // Reads what arrived between the last wait and the helper's end.
        withinLimit = collect();
    }
    if (!withinLimit) {
        run.end = HelperRun::End::OutputTooLong;
        run.output.clear();
    } else if (timedOut) {
        run.end = HelperRun::End::TimedOut;
    } else {
        run.end = helper.exitStatus() == QProcess::NormalExit ? HelperRun::End::Exited
                                                              : HelperRun::End::Crashed;
        // Set only for Exited and Crashed; runs that were killed here or never started keep -1.
        run.exitCode = helper.exitCode();
    }
    return run;
}
