#include "mail/config.h"

#include "mail/ini_file.h"
#include "mail/message.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <arpa/inet.h>

namespace {

const QString kRelativePath = QStringLiteral("sekora/sekora.conf");

QString keyProblem(const QString& file, const QString& key, const QString& reason) {
    return QStringLiteral("%1: [mail] %2: %3").arg(file, key, reason);
}

// Checks the smtp transport's keys; an empty string when they are usable.
QString smtpProblem(const MailConfig& c) {
    const QUrl url(c.url, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"smtp" && scheme != u"smtps"))
        return keyProblem(c.file, QStringLiteral("url"),
                          QStringLiteral("not smtp://host:port or smtps://host:port"));
    // A password in the URL would be shown wherever the URL is, failure lines included.
    if (!url.userInfo().isEmpty())
        return keyProblem(c.file, QStringLiteral("url"),
                          QStringLiteral("carries a login; use the user and password_command keys "
                                         "instead"));
    if (!c.tlsRequired && scheme != u"smtp")
        return keyProblem(c.file, QStringLiteral("tls"),
                          QStringLiteral("none applies to plain smtp:// only"));
    if (c.auth != MailConfig::Auth::None && c.user.isEmpty())
        return keyProblem(c.file, QStringLiteral("user"),
                          QStringLiteral("empty, but auth asks for a login"));
    if (c.auth == MailConfig::Auth::OAuth2 && c.passwordCommand.isEmpty())
        return keyProblem(c.file, QStringLiteral("password_command"),
                          QStringLiteral("empty, but auth=oauth2 needs the command that prints "
                                         "the access token"));
    // Without TLS the password crosses the network in clear; only this machine may see it.
    if (!c.tlsRequired && c.auth != MailConfig::Auth::None && !isLoopbackHost(url.host()))
        return QStringLiteral("%1: [mail] tls=none with user set logs in without encryption; "
                              "allowed only to this machine, not to %2 ([mail] url)")
            .arg(c.file, url.host());
    if (!c.ehloName.isEmpty() && !isEhloName(c.ehloName))
        return keyProblem(
            c.file, QStringLiteral("ehlo_name"),
            QStringLiteral("'%1' is not a domain name or an address literal").arg(c.ehloName));
    return QString();
}

} // namespace

QString configFilePath() {
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, kRelativePath);
}

QString userConfigFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           kRelativePath;
}

int smtpPort(const QUrl& url) {
    return url.port(url.scheme() == u"smtps" ? 465 : 25);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isEhloName(const QString& name) {
    static const QRegularExpression domain(QStringLiteral(
        R"(\A(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\.)+[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\z)"));
    if (name.size() > 255)
        return false;
    if (domain.match(name).hasMatch())
        return true;
    if (!name.startsWith(u'[') || !name.endsWith(u']'))
        return false;
    const QByteArray inner = name.mid(1, name.size() - 2).toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (inner.startsWith("IPv6:"))
        return inet_pton(AF_INET6, inner.constData() + 5, &v6) == 1;
    return inet_pton(AF_INET, inner.constData(), &v4) == 1;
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
    IniFile ini;
    if (!ini.load(file)) {
        problem = QStringLiteral("%1: %2").arg(file, ini.lastError());
        return std::nullopt;
    }
    return readMailConfig(ini, file, problem);
}

std::optional<MailConfig> readMailConfig(const IniFile& ini, const QString& file,
                                         QString& problem) {
    const auto text = [&ini](const char* key) {
        return ini.value("mail", key).value_or(QString());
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
    const QString auth = text("auth");
    if (auth == u"none")
        c.auth = MailConfig::Auth::None;
    else if (auth == u"password" || (auth.isEmpty() && !c.user.isEmpty()))
        c.auth = MailConfig::Auth::Password;
    else if (auth == u"oauth2")
        c.auth = MailConfig::Auth::OAuth2;
    else if (!auth.isEmpty()) {
        problem = keyProblem(file, QStringLiteral("auth"),
                             QStringLiteral("'%1' is not none, password or oauth2").arg(auth));
        return std::nullopt;
    }
    c.passwordCommand = text("password_command");
    c.caFile = text("ca_file");
    c.ehloName = text("ehlo_name");
    c.maildir = text("maildir");
    c.sendmail = ini.value("mail", "sendmail").value_or(c.sendmail);

    QString tls = text("tls");
    if (tls.isEmpty())
        tls = QStringLiteral("required");
    if (tls != u"required" && tls != u"none") {
        problem = keyProblem(file, QStringLiteral("tls"),
                             QStringLiteral("'%1' is not required or none").arg(tls));
        return std::nullopt;
    }
    c.tlsRequired = tls == u"required";

    if (const std::optional<QString> timeout = ini.value("mail", "timeout")) {
        bool ok = false;
        c.timeoutSeconds = timeout->toInt(&ok);
        if (!ok || c.timeoutSeconds < 1 || c.timeoutSeconds > 3600) {
            problem = keyProblem(file, QStringLiteral("timeout"),
                                 QStringLiteral("not a number of seconds from 1 to 3600"));
            return std::nullopt;
        }
    }

    switch (c.transport) {
    case MailConfig::Transport::Smtp:
        problem = smtpProblem(c);
        break;
    case MailConfig::Transport::Sendmail:
        if (QProcess::splitCommand(c.sendmail).isEmpty())
            problem = keyProblem(file, QStringLiteral("sendmail"), QStringLiteral("empty"));
        break;
    case MailConfig::Transport::Maildir:
        if (c.maildir.isEmpty())
            problem = keyProblem(file, QStringLiteral("maildir"), QStringLiteral("empty"));
        break;
    }
    if (!problem.isEmpty())
        return std::nullopt;
    return c;
}

QStringList presetRecipients() {
    QStringList recipients{QStringLiteral(SEKORA_RECIPIENT_FIRST),
                           QStringLiteral(SEKORA_RECIPIENT_SECOND)};
    const QString file = configFilePath();
    IniFile ini;
    if (file.isEmpty() || !ini.load(file))
        return recipients;
    recipients[0] = ini.value("recipients", "first").value_or(recipients[0]);
    recipients[1] = ini.value("recipients", "second").value_or(recipients[1]);
    return recipients;
}
