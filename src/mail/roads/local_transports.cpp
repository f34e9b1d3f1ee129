/*
 * Implements the sendmail and Maildir transports and turns each failure into a MailError number
 * and one diagnostic line. The sendmail path builds an argument list from the configured command,
 * runs it through runHelper with the message on standard input, and maps its sysexits status. The
 * Maildir path names a unique file and commits it from tmp/ into new/ through commitNewFile. Both
 * sign-on steps only check local preconditions, and both ignore the deadline they are given.
 */
#include "mail/roads/local_transports.h"

#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "mail/roads/helper_process.h"
#include "platform/durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>

namespace {

// sendmail's exit statuses follow sysexits.h.
qint32 sendmailExitNumber(int status) {
    // Any status not listed here, 64 (EX_USAGE) and 65 (EX_DATAERR) among them, is a plain
    // Failure.
    switch (status) {
    case 0:
        return MailError::Success;
    case 67: // EX_NOUSER
        return MailError::UnknownRecipient;
    case 68: // EX_NOHOST
    case 69: // EX_UNAVAILABLE
    case 75: // EX_TEMPFAIL
        return MailError::NetworkFailure;
    case 71: // EX_OSERR
        return MailError::InsufficientMemory;
    case 73: // EX_CANTCREAT
    case 74: // EX_IOERR
        return MailError::DiskFull;
    case 77: // EX_NOPERM
        return MailError::AccessDenied;
    default:
        return MailError::Failure;
    }
}

// FileFault::Other falls out of the switch to Failure.
qint32 fileNumber(FileFault fault) {
    switch (fault) {
    case FileFault::None:
        return MailError::Success;
    case FileFault::DiskFull:
        return MailError::DiskFull;
    case FileFault::OutOfMemory:
        return MailError::InsufficientMemory;
    case FileFault::AccessDenied:
        return MailError::AccessDenied;
    case FileFault::Other:
        break;
    }
    return MailError::Failure;
}

// Writes the file layer's own problem text as the failure line and returns the matching number.
qint32 fileFailure(const QString& operation, const FileResult& result) {
    reportMailFailure(operation, result.problem);
    return fileNumber(result.fault);
}

} // namespace

// Only the first word of the configured command is checked, as a path on disk that must be a
// regular file with execute permission. Nothing is run, and a failure is a LoginFailure that names
// the setting through keyPlace.
qint32 SendmailTransport::signOn(Deadline) {
    const QFileInfo program(QProcess::splitCommand(m_config.sendmail).value(0));
    if (!program.isFile() || !program.isExecutable()) {
        reportSignOnFailure(QStringLiteral("sign-on"),
                            QStringLiteral("%1 is not an executable program (%2)")
                                .arg(program.filePath(), m_config.keyPlace("sendmail")));
        return MailError::LoginFailure;
    }
    return MailError::Success;
}

qint32 SendmailTransport::send(const QString& from, const QStringList& recipients,
                               const QByteArray& message, Deadline) {
    // -i: a line holding a single dot is text, not the end of the message.
    const QStringList command =
        QProcess::splitCommand(m_config.sendmail) +
        QStringList{QStringLiteral("-i"), QStringLiteral("-f"), from, QStringLiteral("--")} +
        recipients;
    // The recipients follow "--", so an address beginning with '-' reaches sendmail as an address,
    // not an option; -f sets the envelope sender. The deadline goes unused, and timeoutSeconds is
    // the limit instead: 30 gives runHelper 30,000 ms.
    const HelperRun run =
        runHelper(command, message, m_config.timeoutSeconds * 1000, HelperOutput::DiagnosticTail);
    const QString program = command.first();
    // Merged standard output and error, at most the last 4 KiB of them, quoted in each failure
    // line below.
    const QString said = QString::fromLocal8Bit(run.output).trimmed();
    switch (run.end) {
    // A program that cannot start is returned as LoginFailure, with the line pointing at the
    // sendmail setting.
    case HelperRun::End::FailedToStart:
        reportMailFailure(QStringLiteral("send"),
                          QStringLiteral("%1: %2 (%3)")
                              .arg(program, run.startError, m_config.keyPlace("sendmail")));
        return MailError::LoginFailure;
    // A helper killed at the time limit is returned as NetworkFailure, the same number EX_TEMPFAIL
    // gets.
    case HelperRun::End::TimedOut:
        reportMailFailure(QStringLiteral("send"), QStringLiteral("%1 did not finish within %2 s")
                                                      .arg(program)
                                                      .arg(m_config.timeoutSeconds));
        return MailError::NetworkFailure;
    case HelperRun::End::Crashed:
    case HelperRun::End::OutputTooLong:
        reportMailFailure(QStringLiteral("send"),
                          QStringLiteral("%1 crashed: %2").arg(program, said));
        return MailError::Failure;
    case HelperRun::End::Exited:
        break;
    }
    // Exit status 75 gives NetworkFailure and a line with the status and what the program wrote; 0
    // gives Success and no line.
    const qint32 number = sendmailExitNumber(run.exitCode);
    if (number != MailError::Success) {
        reportMailFailure(QStringLiteral("send"), QStringLiteral("%1 exited with status %2: %3")
                                                      .arg(program)
                                                      .arg(run.exitCode)
                                                      .arg(said));
    }
    return number;
}

// mkpath also creates the Maildir itself and succeeds for folders that already exist, so a
// complete Maildir passes unchanged; the first folder that cannot be made stops sign-on with
// AccessDenied.
qint32 MaildirTransport::signOn(Deadline) {
    const QDir maildir(m_config.maildir);
    for (const char* sub : {"tmp", "new", "cur"}) {
        if (!maildir.mkpath(QLatin1String(sub))) {
            reportSignOnFailure(
                QStringLiteral("sign-on"),
                QStringLiteral("cannot create %1 (%2)")
                    .arg(maildir.filePath(QLatin1String(sub)), m_config.keyPlace("maildir")));
            return MailError::AccessDenied;
        }
    }
    return MailError::Success;
}

qint32 MaildirTransport::send(const QString&, const QStringList&, const QByteArray& message,
                              Deadline) {
    // Unique name: time, a random part and the host, as Maildir readers expect.
    const QString name = QStringLiteral("%1.%2.%3.eml")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(QUuid::createUuid().toString(QUuid::Id128))
                             .arg(QSysInfo::machineHostName());
    // The name joins epoch seconds, 32 hex digits from a random UUID and the host name, so two
    // notes sent in the same second still get different names.
    const QDir maildir(m_config.maildir);
    // The same name under tmp/ and new/; any FileFault is reported and mapped by fileFailure.
    const FileResult written =
        commitNewFile(maildir.filePath(QStringLiteral("tmp/") + name),
                      maildir.filePath(QStringLiteral("new/") + name), message);
    if (!written.ok())
        return fileFailure(QStringLiteral("send"), written);
    return MailError::Success;
}
