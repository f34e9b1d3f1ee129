#include "mail/transport.h"

#include "mail/helper_process.h"
#include "mail/local_transports.h"
#include "mail/mail_error.h"
#include "mail/smtp_transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <thread>

namespace {

// The first line a configured password command prints, run without a shell.
qint32 passwordFromCommand(const MailConfig& config, QString& password) {
    const HelperRun run = runHelper(QProcess::splitCommand(config.passwordCommand), {},
                                    config.timeoutSeconds * 1000, HelperOutput::Answer);
    QString reason;
    switch (run.end) {
    case HelperRun::End::Exited:
        if (run.exitCode != 0)
            reason = QStringLiteral("exited with status %1").arg(run.exitCode);
        break;
    case HelperRun::End::FailedToStart:
        reason = run.startError;
        break;
    case HelperRun::End::Crashed:
        reason = QStringLiteral("crashed");
        break;
    case HelperRun::End::TimedOut:
        reason = QStringLiteral("did not finish within %1 s").arg(config.timeoutSeconds);
        break;
    case HelperRun::End::OutputTooLong:
        reason = QStringLiteral("printed more than a password or token can be");
        break;
    }
    if (!reason.isEmpty()) {
        reportMailFailure(QStringLiteral("sign-on"),
                          QStringLiteral("the password command %1 (%2 [mail] password_command)")
                              .arg(reason, config.file));
        return MailError::LoginFailure;
    }
    // The first line without its end, LF or CR LF.
    const qsizetype end = run.output.indexOf('\n');
    QByteArray line = end < 0 ? run.output : run.output.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    password = QString::fromLocal8Bit(line);
    return MailError::Success;
}

QString escapeControls(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

qint32 runOffThread(const std::function<qint32()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return work();
    QEventLoop loop;
    qint32 result = MailError::Failure;
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

void reportMailFailure(const QString& operation, const QString& detail) {
    // Server replies and addresses come from outside: a CR, LF or terminal escape in them must
    // not start a line of its own or repaint the terminal.
    std::fprintf(stderr, "sekora: %s: %s\n", qUtf8Printable(escapeControls(operation)),
                 qUtf8Printable(escapeControls(detail)));
}

qint32 makeTransport(const MailConfig& config, const PasswordPrompt& prompt,
                     std::unique_ptr<Transport>& transport) {
    switch (config.transport) {
    case MailConfig::Transport::Sendmail:
        transport = std::make_unique<SendmailTransport>(config);
        return MailError::Success;
    case MailConfig::Transport::Maildir:
        transport = std::make_unique<MaildirTransport>(config);
        return MailError::Success;
    case MailConfig::Transport::Smtp:
        break;
    }
    QString password;
    if (!config.user.isEmpty()) {
        if (!config.passwordCommand.isEmpty()) {
            // The command may wait on a keyring; the window keeps painting meanwhile.
            if (const qint32 number =
                    runOffThread([&] { return passwordFromCommand(config, password); }))
                return number;
        } else {
            if (!prompt) {
                reportMailFailure(QStringLiteral("sign-on"),
                                  QStringLiteral("no password command and no way to ask (%1 [mail] "
                                                 "password_command)")
                                      .arg(config.file));
                return MailError::LoginFailure;
            }
            const std::optional<QString> given = prompt(config.url, config.user);
            if (!given) {
                reportMailFailure(QStringLiteral("sign-on"), QStringLiteral("logon cancelled"));
                return MailError::UserAbort;
            }
            password = *given;
        }
    }
    transport = std::make_unique<SmtpTransport>(config, password);
    return MailError::Success;
}
