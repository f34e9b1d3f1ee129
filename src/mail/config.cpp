#include "mail/config.h"

#include "mail/message.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString kRelativePath = QStringLiteral("sekora/sekora.conf");

QString keyProblem(const QString& file, const QString& key, const QString& reason) {
    return QStringLiteral("%1: [mail] %2: %3").arg(file, key, reason);
}

} // namespace

QString configFilePath() {
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, kRelativePath);
}

std::optional<MailConfig> loadMailConfig(QString& problem) {
    const QString file = configFilePath();
    if (file.isEmpty()) {
        problem = QStringLiteral("no configuration: %1 is in none of %2")
                      .arg(kRelativePath,
                           QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)
                               .join(QLatin1Char(':')));
        return std::nullopt;
    }
    if (!QFileInfo(file).isReadable()) {
        problem = QStringLiteral("%1: cannot be read").arg(file);
        return std::nullopt;
    }
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        problem = QStringLiteral("%1: not a valid INI file").arg(file);
        return std::nullopt;
    }
    ini.beginGroup(QStringLiteral("mail"));
    const auto text = [&ini](const char* key) {
        return ini.value(QLatin1String(key)).toString().trimmed();
    };

    MailConfig c;
    c.file = file;
    const QString transport = text("transport");
    if (transport == u"smtp")
        c.transport = MailConfig::Transport::Smtp;
    else if (transport == u"sendmail")
        c.transport = MailConfig::Transport::Sendmail;
    else if (transport == u"maildir")
        c.transport = MailConfig::Transport::Maildir;
    else {
        problem =
            keyProblem(file, QStringLiteral("transport"),
                       QStringLiteral("'%1' is not smtp, sendmail or maildir").arg(transport));
        return std::nullopt;
    }

    c.from = text("from");
    if (!isPlainAddress(c.from)) {
        problem = keyProblem(file, QStringLiteral("from"),
                             QStringLiteral("'%1' is not a single plain address").arg(c.from));
        return std::nullopt;
    }

    c.url = text("url");
    c.user = text("user");
    c.passwordCommand = text("password_command");
    c.caFile = text("ca_file");
    c.maildir = text("maildir");
    if (ini.contains(QStringLiteral("sendmail")))
        c.sendmail = text("sendmail");

    QString tls = text("tls");
    if (tls.isEmpty())
        tls = QStringLiteral("required");
    if (tls != u"required" && tls != u"none") {
        problem = keyProblem(file, QStringLiteral("tls"),
                             QStringLiteral("'%1' is not required or none").arg(tls));
        return std::nullopt;
    }
    c.tlsRequired = tls == u"required";

    if (ini.contains(QStringLiteral("timeout"))) {
        bool ok = false;
        c.timeoutSeconds = text("timeout").toInt(&ok);
        if (!ok || c.timeoutSeconds < 1 || c.timeoutSeconds > 3600) {
            problem = keyProblem(file, QStringLiteral("timeout"),
                                 QStringLiteral("not a number of seconds from 1 to 3600"));
            return std::nullopt;
        }
    }

    switch (c.transport) {
    case MailConfig::Transport::Smtp: {
        const QUrl url(c.url, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || url.host().isEmpty() || (scheme != u"smtp" && scheme != u"smtps")) {
            problem = keyProblem(file, QStringLiteral("url"),
                                 QStringLiteral("not smtp://host:port or smtps://host:port"));
            return std::nullopt;
        }
        // A password in the URL would be shown wherever the URL is, failure lines included.
        if (!url.userInfo().isEmpty()) {
            problem = keyProblem(file, QStringLiteral("url"),
                                 QStringLiteral("carries a login; use the user and "
                                                "password_command keys instead"));
            return std::nullopt;
        }
        if (!c.tlsRequired && scheme != u"smtp") {
            problem = keyProblem(file, QStringLiteral("tls"),
                                 QStringLiteral("none applies to plain smtp:// only"));
            return std::nullopt;
        }
        break;
    }
    case MailConfig::Transport::Sendmail:
        if (c.sendmail.isEmpty()) {
            problem = keyProblem(file, QStringLiteral("sendmail"), QStringLiteral("empty"));
            return std::nullopt;
        }
        break;
    case MailConfig::Transport::Maildir:
        if (c.maildir.isEmpty()) {
            problem = keyProblem(file, QStringLiteral("maildir"), QStringLiteral("empty"));
            return std::nullopt;
        }
        break;
    }
    return c;
}

QStringList presetRecipients() {
    QStringList recipients{QStringLiteral(SEKORA_RECIPIENT_FIRST),
                           QStringLiteral(SEKORA_RECIPIENT_SECOND)};
    const QString file = configFilePath();
    if (file.isEmpty())
        return recipients;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("recipients"));
    recipients[0] = ini.value(QStringLiteral("first"), recipients[0]).toString().trimmed();
    recipients[1] = ini.value(QStringLiteral("second"), recipients[1]).toString().trimmed();
    return recipients;
}
