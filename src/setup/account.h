#pragma once

#include "mail/config.h"

#include <QMap>
#include <QString>

class IniFile;

// The mail account as the set-up dialog shows it: a view of some keys of sekora.conf.
struct Account {
    enum class Method { Smtp, Sendmail, Maildir };
    enum class Security { StartTls, Tls, None };

    Method method = Method::Smtp;
    QString host;
    int port = 587;
    Security security = Security::StartTls;
    MailConfig::Auth auth = MailConfig::Auth::Password;
    QString user;
    QString command; // password_command: prints the password, or the OAuth 2.0 access token
    QString from;
    QString first;  // the department head
    QString second; // the section head
};

// The port a security choice normally goes with: 587 for STARTTLS, 465 for TLS, 25 for none.
int defaultPort(Account::Security security);

// The server's URL as the configuration writes it: smtp://host:port, or smtps:// for TLS.
QString accountUrl(const Account& account);

// The account that `ini` describes; missing keys give the dialog's defaults.
Account readAccount(const IniFile& ini);

// Sets the account's keys in `ini`; every other key and comment stays as it was.
void writeAccount(const Account& account, IniFile& ini);

// The fields that cannot be used as they are, each with the reason in Japanese. Keys are
// "host", "port", "security", "user", "command", "from", "first" and "second".
QMap<QString, QString> accountProblems(const Account& account);

// What a connection test found: the error number (0 when the sign-on worked) and the server's
// reply or the system's error.
struct ConnectionResult {
    qint32 number = 0;
    QString detail;
};

// Signs on with the configuration `ini` holds (named `file`) and off again, as the program does
// at start-up. A non-empty `password` is used as it is; otherwise it comes from the password
// command or the keyring, and is never asked for. Blocks, with the event loop running.
ConnectionResult testConnection(const IniFile& ini, const QString& file, const QString& password);
