#pragma once

#include "discover/discovery.h"
#include "mail/config/config.h"
#include "mail/mail_session.h"

#include <QMap>
#include <QString>

// The mail account as the set-up dialog shows it: a view of the keys of the configuration files.
struct Account {
    // In the order of transport's words.
    enum class Method { Smtp, Sendmail, Maildir, Graph };
    enum class Security { StartTls, Tls, None };

    Method method = Method::Smtp;
    QString host;
    int port = 587;
    Security security = Security::StartTls;
    MailConfig::Auth auth = MailConfig::Auth::Password;
    QString user;
    QString command; // password_command: prints the password, or the OAuth 2.0 access token
    QString caFile;
    QString ehloName;
    int timeout = 30;
    // Graph's address: Microsoft's, or another national cloud's the administrator wrote.
    QString graphUrl = QString::fromLatin1(MailConfig::kGraphUrl);
    // auth=oauth2 signing in at the provider: whose sign-in, and the office's registration.
    MailConfig::Provider provider = MailConfig::Provider::Microsoft;
    QString tenant = MailConfig().tenant;
    QString clientId;
    QString clientSecret;
    QString authorizeUrl;
    QString tokenUrl;
    QString scope;
    QString revocationUrl; // the administrator's, never written by the set-up
    QString from;
    QString first;  // the department head
    QString second; // the section head

    // The name the program logs in with: the login name, else the sender's address.
    QString login() const { return user.isEmpty() ? from : user; }

    bool operator==(const Account&) const = default;
};

// The port a security choice normally goes with: 587 for STARTTLS, 465 for TLS, 25 for none.
int defaultPort(Account::Security security);

// The server's URL as the configuration writes it: smtp://host:port, or smtps:// for TLS; an IPv6
// address in brackets.
QString accountUrl(const Account& account);

// The account the files describe; missing keys give the dialog's defaults.
Account readAccount(const ConfigFiles& files);

// Writes into the user's file each key of `account` that the files do not already say (a key
// the program reads so stays as it is in the file, byte for byte; one it refuses or reads
// otherwise is written as the dialog shows it); a key set to the machine-wide value is removed,
// so that the administrator's later changes reach the user; a locked key is never written. Every
// other key, comment and group stays.
void writeAccount(const Account& account, ConfigFiles& files);

// The keys the account is written as, as the file's text, keys without a value left out, each
// escaped so that the key file reads back the value as it is (a backslash doubled). A value
// holding a control, format or line-separator character, or one the program would refuse, is
// never written: a comment line names its key.
QString accountText(const Account& account);

// The configuration keys a field of the dialog writes, for locking: "host" stands for the
// server's address, port and security.
QStringList fieldKeys(const QString& field);

// The server, port and security a provider's mail service is reached at; nothing for Custom.
void applyProvider(Account& account);

// Takes the server, its login and, for OAuth 2.0, the provider from what the look-up found.
void applyFound(Account& account, const FoundServer& found);

// The provider's endpoints and scope, as the configuration the account writes would give them.
OAuthEndpoints accountEndpoints(const Account& account);

// The fields that cannot be used as they are, each with the reason in plain Japanese: what the
// program would refuse once the account is written over the other keys of `files`, and a
// recipient that is not an address. Keys are the fields' names in the key table ("method",
// "host", "security", "user", "command", "ca", "ehlo", "timeout", "provider", "tenant",
// "clientId", "authorizeUrl", "tokenUrl", "scope", "from", "first", "second"); a key the
// dialog does not show is reported at "method".
QMap<QString, QString> accountProblems(const Account& account, const ConfigFiles& files);

// An address typed with the input method on (full-width letters, ＠ and dots) turned half-width,
// when that makes it a plain address; otherwise the text as typed.
QString halfWidthAddress(const QString& typed);

// Choices that work only rarely, pointed out under their field without stopping OK: a port with
// the other security than it is made for.
QMap<QString, QString> accountHints(const Account& account);

// Signs on with `account` over the other keys of the files, exactly as the program does at
// start-up, and off again. A non-empty `password` is used as it is, as are the `tokens` of a
// sign-in just done (renewed with their own refresh token, whatever the keyring holds, and then
// handed back as the provider issued them last); otherwise the secret comes from the password
// command or the keyring, and is never asked for. Blocks, with the event loop running.
SignOnReport testConnection(const Account& account, const QString& password, OAuthTokens& tokens);

// What a connection test of `account` found, for an office worker, and what to do next.
QString explainResult(const SignOnReport& report, const Account& account);
