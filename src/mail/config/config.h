#pragma once

#include "mail/config/config_keys.h"
#include "oauth/oauth.h"
#include "platform/ini_file.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The mail settings of sekora.conf. The file is looked up as sekora/sekora.conf under
// $XDG_CONFIG_HOME (default ~/.config), then under the system XDG config directories.
struct MailConfig {
    enum class Transport { Smtp, Sendmail, Maildir, Graph };
    // Microsoft Graph's address for the transport of that name, where `url` names none.
    static constexpr const char* kGraphUrl = "https://graph.microsoft.com/v1.0";
    // How the smtp transport logs in: not at all, with a password (typed, kept in the desktop
    // keyring or printed by password_command), or with an OAuth 2.0 access token (SASL XOAUTH2)
    // that Sekora gets by signing in at the provider, or that password_command prints.
    enum class Auth { None, Password, OAuth2 };
    // Whose sign-in auth=oauth2 uses: its endpoints and scope are built in, but for Custom.
    enum class Provider { Microsoft, Google, Custom };

    // The file each key was read from, by key name, for the lines that name a key at fault.
    QHash<QString, QString> sources;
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
    Provider provider = Provider::Microsoft;
    QString clientId;
    QString clientSecret;
    QString tenant = QStringLiteral("organizations");
    QString authorizeUrl;  // Custom only
    QString tokenUrl;      // Custom only
    QString scope;         // Custom only
    QString revocationUrl; // Custom only, optional: where a sign-out revokes (RFC 7009)
    // The office's HTTPS proxy for the sign-in, Graph and the look-up: empty for the
    // environment's (https_proxy, no_proxy, as curl reads them), "none" for none, else its URL
    // (a password in it allowed). SMTP never goes through it.
    QString proxy;

    // Whether Sekora signs in at the OAuth 2.0 provider itself, rather than running a token
    // helper.
    bool signsIn() const { return auth == Auth::OAuth2 && passwordCommand.isEmpty(); }
    // The provider's endpoints and scope, and the office's registration with it.
    OAuthEndpoints endpoints() const;
    // Whether notes leave as the account that signs in, not as a mailbox it may send for.
    bool sendsAsSelf() const;
    // The URL of a provider's mail submission service; empty for Custom.
    static QString providerUrl(Provider provider);

    // "FILE [mail] KEY": where to look for `key`.
    QString keyPlace(const char* key) const;
};

// The configuration files as the program reads them: sekora/sekora.conf in the user's
// $XDG_CONFIG_HOME over the same file in each system XDG config directory (/etc/xdg), merged key
// by key, so that the user's file holds only what differs. A machine-wide `locked` key in [mail]
// names keys (separated by commas or blanks, or `true` for every key) that the user's file cannot
// override. Neither copied nor moved.
class ConfigFiles {
  public:
    // Reads every file now. In Lenient mode the lines a file cannot hold are left out and listed
    // in problems(); in Strict mode such a file is read as empty and listed too.
    explicit ConfigFiles(IniFile::Mode mode = IniFile::Mode::Strict);
    ~ConfigFiles();
    ConfigFiles(const ConfigFiles&) = delete;
    ConfigFiles& operator=(const ConfigFiles&) = delete;

    // The key's value: the user's own unless the key is locked, else that of the first
    // machine-wide file that has it.
    IniValue value(const char* group, const char* key) const;
    // The machine-wide files' value alone.
    IniValue machineValue(const char* group, const char* key) const;
    // The file value() takes the key from; the user's file when none has it.
    QString fileOf(const char* group, const char* key) const;
    bool isLocked(const char* key) const;

    // Whether the files name a transport and a sender: without them there is no account yet, a
    // first start.
    bool hasAccount() const;
    // Each file that could not be read whole: "FILE: line N: reason".
    QStringList problems() const;
    // What the files say that was read in the safer sense (an unknown name in locked=, which
    // locks every key): one line each, to report.
    QStringList notices() const;

    // The user's own file as read, for the set-up to change and save.
    IniFile& user() { return *m_user; }
    const IniFile& user() const { return *m_user; }
    QString userPath() const { return m_userPath; }
    bool userFileReadable() const;

  private:
    struct Layer {
        QString path;
        std::unique_ptr<IniFile> ini;
        bool readable;
    };
    QString m_userPath;
    std::unique_ptr<IniFile> m_user;
    bool m_userReadable = true;
    std::vector<Layer> m_machine;
    QStringList m_locked; // empty, the key names, or "true"
    QStringList m_notices;
};

// Reads and checks the [mail] group of the configuration files. On failure returns nothing and
// sets `problem` to one line naming the file and the key at fault.
std::optional<MailConfig> loadMailConfig(QString& problem);
// The same for files already read strictly: a file with a broken line fails too.
std::optional<MailConfig> loadMailConfig(const ConfigFiles& files, QString& problem);

// The same for files already read.
std::optional<MailConfig> readMailConfig(const ConfigFiles& files, QString& problem);

// Where the reader finds a key's value.
using KeyLookup = std::function<IniValue(const ConfigKey& key)>;
// Reads and checks the keys the transport uses, as the program takes them: refused ones are
// appended to `problems` in the order they were read, and nothing is returned then.
// The set-up checks an account through the same reader, so that it saves what the program takes.
std::optional<MailConfig> readMailKeys(const KeyLookup& lookup, QList<KeyProblem>& problems);

// The two preset recipients in their fixed order: [recipients] first and second. Only a key that
// no file names falls back to the address built into the program; a value that cannot be read is
// kept as far as it can be (so that sending to it fails as an invalid recipient) and reported on
// standard error.
QStringList presetRecipients(const ConfigFiles& files);
QStringList presetRecipients();

// Every file the configuration may be read from, the user's first.
QStringList configFilePaths();

// The user's own file, $XDG_CONFIG_HOME/sekora/sekora.conf, whether it exists or not: the only
// one the program writes.
QString userConfigFilePath();

// The port an smtp:// or smtps:// URL connects to: its own, else the scheme's (25 or 465), as
// libcurl takes it.
int smtpPort(const QUrl& url);

// True for a host name or address that is this machine: localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);

// True for an OAuth 2.0 endpoint the sign-in may use: https://, or http:// to this machine.
bool isSecureEndpoint(const QUrl& url);

// The proxy an HTTPS request to `host` goes through: the `proxy` key's ("none": none), else the
// environment's as curl reads it (https_proxy, else HTTPS_PROXY, unless no_proxy or NO_PROXY
// names the host, a domain it is in or an address block it is in, or is *). Empty for none.
// An environment's proxy that cannot be used is empty too, with `problem` saying so (never its
// value): the caller must not go direct then.
QUrl httpsProxyFor(const QString& proxyKey, const QString& host, QString& problem);

// True for a proxy URL libcurl and Qt both take alike: http:// or https://, a host, an optional
// login and port, nothing else.
bool isUsableProxy(const QUrl& proxy);

// True for a name the server may be greeted with: a domain name with at least one dot, or an
// address literal ([192.0.2.10], [IPv6:2001:db8::1]).
bool isEhloName(const QString& name);
