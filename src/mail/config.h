#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QUrl;

// The mail settings of sekora.conf. The file is looked up as sekora/sekora.conf under
// $XDG_CONFIG_HOME (default ~/.config), then under the system XDG config directories.
struct MailConfig {
    enum class Transport { Smtp, Sendmail, Maildir };
    // How the smtp transport logs in: not at all, with a password (typed, kept in the desktop
    // keyring or printed by password_command), or with an OAuth 2.0 access token that
    // password_command prints (SASL XOAUTH2).
    enum class Auth { None, Password, OAuth2 };

    QString file;
    Transport transport = Transport::Smtp;
    QString url;
    QString from;
    QString user;
    Auth auth = Auth::None;
    // Command lines: blanks separate words, double quotes group them (QProcess::splitCommand);
    // no shell is involved.
    QString passwordCommand;
    bool tlsRequired = true;
    QString caFile;
    int timeoutSeconds = 30;
    QString ehloName; // empty: the host's full domain name, else the connection's address literal
    QString sendmail = QStringLiteral("/usr/sbin/sendmail");
    QString maildir;
};

class IniFile;

// Reads and checks the [mail] group of the configuration file. On failure returns nothing and
// sets `problem` to one line naming the file and the key at fault.
std::optional<MailConfig> loadMailConfig(QString& problem);

// The same for a file already read; `file` names it in the problem line.
std::optional<MailConfig> readMailConfig(const IniFile& ini, const QString& file, QString& problem);

// The two preset recipients in their fixed order: [recipients] first and second, each falling back
// to the address built into the program.
QStringList presetRecipients();

// Where the configuration would be read from, or an empty string when there is none.
QString configFilePath();

// The user's own file, $XDG_CONFIG_HOME/sekora/sekora.conf, whether it exists or not: the only
// one the program writes.
QString userConfigFilePath();

// The port an smtp:// or smtps:// URL connects to: its own, else the scheme's (25 or 465), as
// libcurl takes it.
int smtpPort(const QUrl& url);

// True for a host name or address that is this machine: localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);

// True for a name the server may be greeted with: a domain name with at least one dot, or an
// address literal ([192.0.2.10], [IPv6:2001:db8::1]).
bool isEhloName(const QString& name);
