#include "mail/transport.h"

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
    QStringList arguments = QProcess::splitCommand(config.passwordCommand);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QProcess command;
    command.start(program, arguments);
    command.closeWriteChannel();
    const bool ok = command.waitForFinished(config.timeoutSeconds * 1000) &&
                    command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
    if (!ok) {
        command.kill();
        command.waitForFinished();
        reportMailFailure(QStringLiteral("sign-on"),
                          QStringLiteral("the password command failed (%1 [mail] password_command)")
                              .arg(config.file));
        return MailError::LoginFailure;
    }
    password = QString::fromLocal8Bit(command.readAllStandardOutput()).section(u'\n', 0, 0);
    return MailError::Success;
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
    std::fprintf(stderr, "sekora: %s: %s\n", qUtf8Printable(operation), qUtf8Printable(detail));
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
