/*
 * Reads the [mail] settings from the user's file, laid over the administrators' files, and checks
 * them before use. ConfigFiles loads the user's file and every system file that exists. It gathers
 * the keys administrators lock, and answers each key from the user's file unless that key is
 * locked or absent there. readMailConfig pulls every key through ConfigFiles and records the file
 * each one came from, so any message can name it as "file [mail] key". It then checks the values
 * in a fixed order and stops at the first problem. The free helpers supply the file paths, the
 * port and loopback tests, and the EHLO-name rules those checks use.
 */
#include "mail/config.h"

#include "mail/ini_file.h"
#include "mail/message.h"
#include "mail/transport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <arpa/inet.h>
#include <string_view>

namespace {

// The same relative path is appended to the user's config folder and to each system config folder.
const QString kRelativePath = QStringLiteral("sekora/sekora.conf");

// Checks the smtp transport's keys; an empty string when they are usable.
QString smtpProblem(const MailConfig& c) {
    // Prefixes a reason with the file that holds the key, taken from c.sources, which
    // readMailConfig fills before this check runs.
    const auto keyProblem = [&c](const char* key, const QString& reason) {
        return QStringLiteral("%1: %2").arg(c.keyPlace(key), reason);
    };
    // StrictMode makes a URL with illegal characters invalid instead of having them quietly
    // corrected.
    const QUrl url(c.url, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"smtp" && scheme != u"smtps"))
        return keyProblem("url", QStringLiteral("not smtp://host:port or smtps://host:port"));
    // A password in the URL would be shown wherever the URL is, failure lines included.
    if (!url.userInfo().isEmpty())
        return keyProblem("url", QStringLiteral("carries a login; use the user and "
                                                "password_command keys instead"));
    // libcurl takes the path as the EHLO name; a query or fragment would be sent along with it.
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return keyProblem("url", QStringLiteral("has something after the port; write only "
                                                "smtp://host:port (the EHLO name is ehlo_name)"));
    if (!c.tlsRequired && scheme != u"smtp")
        return keyProblem("tls", QStringLiteral("none applies to plain smtp:// only"));
    if (c.auth != MailConfig::Auth::None && c.user.isEmpty())
        return keyProblem("user", QStringLiteral("empty, but auth asks for a login"));
    if (c.signsIn()) {
        if (c.clientId.isEmpty())
            return keyProblem("oauth_client_id",
                              QStringLiteral("empty, but auth=oauth2 signs in with the office's "
                                             "registration at its provider (or set "
                                             "password_command to a token helper)"));
        // endpoints() puts in the built-in URLs for microsoft and google, so only custom providers
        // are checked against their own keys.
        const OAuthEndpoints endpoints = c.endpoints();
        for (const auto& [key, url] : {std::pair{"oauth_authorize_url", endpoints.authorize},
                                       std::pair{"oauth_token_url", endpoints.token},
                                       std::pair{"oauth_revocation_url", endpoints.revocation}}) {
            // The revocation URL is optional: it may be empty, but once set it must be secure like
            // the other two.
            if (key == std::string_view("oauth_revocation_url") && url.isEmpty())
                continue;
            if (!isSecureEndpoint(url))
                return keyProblem(
                    key, QStringLiteral("'%1' is not an https:// URL").arg(url.toString()));
        }
        if (endpoints.scope.isEmpty())
            return keyProblem("oauth_scope", QStringLiteral("empty"));
    }
    // Without TLS the password crosses the network in clear; only this machine may see it.
    if (!c.tlsRequired && c.auth != MailConfig::Auth::None && !isLoopbackHost(url.host()))
        return QStringLiteral("%1=none with user set logs in without encryption; allowed only to "
                              "this machine, not to %2 (%3)")
            .arg(c.keyPlace("tls"), url.host(), c.keyPlace("url"));
    // An empty ehlo_name is allowed; any other value must pass isEhloName.
    if (!c.ehloName.isEmpty() && !isEhloName(c.ehloName))
        return keyProblem("ehlo_name", QStringLiteral("'%1' is not a domain name or an address "
                                                      "literal")
                                           .arg(c.ehloName));
    return QString();
}

} // namespace

// Returns the built-in server URL of a hosted provider, and an empty string for Custom, whose
// server comes from the url key.
QString MailConfig::providerUrl(Provider provider) {
    switch (provider) {
    case Provider::Microsoft:
        return QStringLiteral("smtp://smtp.office365.com:587");
    case Provider::Google:
        return QStringLiteral("smtps://smtp.gmail.com:465");
    case Provider::Custom:
        break;
    }
    return QString();
}

OAuthEndpoints MailConfig::endpoints() const {
    // Each asks for an ID token too, which names the account that signed in.
    OAuthEndpoints endpoints{QUrl(authorizeUrl), QUrl(tokenUrl), scope, clientId, clientSecret};
    switch (provider) {
    case Provider::Microsoft: {
        const QString base =
            QStringLiteral("https://login.microsoftonline.com/%1/oauth2/v2.0/").arg(tenant);
        endpoints.authorize = QUrl(base + u"authorize"_qs);
        endpoints.token = QUrl(base + u"token"_qs);
        endpoints.scope = QStringLiteral(
            "openid profile email offline_access https://outlook.office.com/SMTP.Send");
        endpoints.localhostRedirect = true;
        break;
    }
    case Provider::Google:
        endpoints.authorize = QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_qs);
        endpoints.token = QUrl(u"https://oauth2.googleapis.com/token"_qs);
        endpoints.scope = QStringLiteral("openid email https://mail.google.com/");
        endpoints.revocation = QUrl(u"https://oauth2.googleapis.com/revoke"_qs);
        break;
    case Provider::Custom:
        if (!revocationUrl.isEmpty())
            endpoints.revocation = QUrl(revocationUrl);
        break;
    }
    // Every provider gets the configured timeout as its bound for an answer.
    endpoints.answerBound = std::chrono::seconds(timeoutSeconds);
    return endpoints;
}

// Gives "file [mail] key", for example "/etc/xdg/sekora/sekora.conf [mail] url". A key not
// recorded in sources gives an empty file part.
QString MailConfig::keyPlace(const char* key) const {
    return QStringLiteral("%1 [mail] %2")
        .arg(sources.value(QLatin1String(key)), QLatin1String(key));
}

// A missing file is not a fault, so the user's file counts as readable when it loads or does not
// exist.
ConfigFiles::ConfigFiles(IniFile::Mode mode)
    : m_userPath(userConfigFilePath()), m_user(std::make_unique<IniFile>()) {
    m_userReadable = m_user->load(m_userPath, mode) || !m_user->exists();
    // mid(1) drops the user's own path, which configFilePaths puts first.
    const QStringList machinePaths = configFilePaths().mid(1);
    for (const QString& path : machinePaths) {
        auto ini = std::make_unique<IniFile>();
        const bool readable = ini->load(path, mode) || !ini->exists();
        // Files that do not exist are left out. An existing file that failed to load is kept,
        // marked unreadable, so that problems() reports it.
        if (ini->exists())
            m_machine.push_back({path, std::move(ini), readable});
    }
    // The keys a user's file may set ([recipients] first and second among them), which the
    // administrator may lock.
    static const QStringList kLockable{u"first"_qs,
                                       u"second"_qs,
                                       u"transport"_qs,
                                       u"url"_qs,
                                       u"from"_qs,
                                       u"auth"_qs,
                                       u"user"_qs,
                                       u"password_command"_qs,
                                       u"tls"_qs,
                                       u"ca_file"_qs,
                                       u"timeout"_qs,
                                       u"ehlo_name"_qs,
                                       u"sendmail"_qs,
                                       u"maildir"_qs,
                                       u"oauth_provider"_qs,
                                       u"oauth_client_id"_qs,
                                       u"oauth_client_secret"_qs,
                                       u"oauth_tenant"_qs,
                                       u"oauth_authorize_url"_qs,
                                       u"oauth_token_url"_qs,
                                       u"oauth_scope"_qs,
                                       u"oauth_revocation_url"_qs};
    // Locks are read only from administrators' files, so a user's file cannot lift them. "url,
    // auth tls" splits into url, auth and tls, and the words are folded to lower case.
    const IniValue locked = machineValue("mail", "locked");
    for (const QString& word :
         locked.text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const QString name = word.toLower();
        // "true" locks every key.
        if (name == u"true" || kLockable.contains(name)) {
            m_locked += name;
            continue;
        }
        // An administrator who meant to lock something gets more locked, never less.
        m_locked += u"true"_qs;
        m_notices += QStringLiteral("%1 [mail] locked: '%2' is no key name (write key names "
                                    "separated by commas or blanks, or true); every key is "
                                    "locked until it is mended")
                         .arg(fileOf("mail", "locked"), word);
    }
}

ConfigFiles::~ConfigFiles() = default;

// Answers a key from the user's file unless it is locked or missing there, then from the first
// administrator file that has it. It yields a Missing value when no file has the key.
IniValue ConfigFiles::value(const char* group, const char* key) const {
    if (!isLocked(key)) {
        IniValue own = m_user->value(group, key);
        if (own.state != IniValue::State::Missing)
            return own;
    }
    return machineValue(group, key);
}

// The first layer that has the key wins, in the order of the system config folders.
IniValue ConfigFiles::machineValue(const char* group, const char* key) const {
    for (const Layer& layer : m_machine) {
        IniValue found = layer.ini->value(group, key);
        if (found.state != IniValue::State::Missing)
            return found;
    }
    return IniValue();
}

// Mirrors value()'s choice, so messages name the file the value really came from. A key set
// nowhere is reported against the user's file.
QString ConfigFiles::fileOf(const char* group, const char* key) const {
    if (isLocked(key) || m_user->value(group, key).state == IniValue::State::Missing) {
        for (const Layer& layer : m_machine) {
            if (layer.ini->value(group, key).state != IniValue::State::Missing)
                return layer.path;
        }
    }
    return m_userPath;
}

QStringList ConfigFiles::notices() const {
    return m_notices;
}

// Locks go by key name alone, so locking "first" applies to that name in any group.
bool ConfigFiles::isLocked(const char* key) const {
    return m_locked.contains(u"true"_qs) || m_locked.contains(QLatin1String(key));
}

// A key that is present but unreadable still counts as present here; readMailConfig reports it.
bool ConfigFiles::hasAccount() const {
    // An administrator's file that names the server and leaves the sender to each user (as an
    // office rolls Sekora out) is no account yet either: the set-up asks for the rest.
    return value("mail", "transport").state != IniValue::State::Missing &&
           value("mail", "from").state != IniValue::State::Missing;
}

// An unreadable user file that has no line problems is reported by its last error. Line problems
// are prefixed with the user's path, and each unreadable administrator file adds its last error.
QStringList ConfigFiles::problems() const {
    QStringList problems;
    if (!m_userReadable && m_user->problems().isEmpty())
        problems += m_user->lastError();
    for (const QString& line : m_user->problems())
        problems += QStringLiteral("%1: %2").arg(m_userPath, line);
    for (const Layer& layer : m_machine) {
        if (!layer.readable)
            problems += layer.ini->lastError();
    }
    return problems;
}

bool ConfigFiles::userFileReadable() const {
    return m_userReadable;
}

// Puts the user's file first, then one path per system config folder, in the order Qt lists them
// (for example ~/.config, then /etc/xdg).
QStringList configFilePaths() {
    QStringList paths{userConfigFilePath()};
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // Qt lists the writable, per-user location first; it is already in `paths` through
    // userConfigFilePath().
    dirs.removeFirst(); // the user's own
    for (const QString& dir : std::as_const(dirs))
        paths += dir + u'/' + kRelativePath;
    return paths;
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

bool isSecureEndpoint(const QUrl& url) {
    // The sign-in and the tokens travel encrypted, but to this machine (a test server).
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host())));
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
    // Characters outside Latin-1 become '?', which inet_pton rejects.
    const QByteArray inner = name.mid(1, name.size() - 2).toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (inner.startsWith("IPv6:"))
        return inet_pton(AF_INET6, inner.constData() + 5, &v6) == 1;
    return inet_pton(AF_INET, inner.constData(), &v4) == 1;
}

// Reads the files with ConfigFiles()'s default mode.
std::optional<MailConfig> loadMailConfig(QString& problem) {
    return loadMailConfig(ConfigFiles(), problem);
}

// Works in this order: unreadable files stop the load; notices are reported but allowed; a missing
// account stops with the list of every searched path; only then are the values read.
std::optional<MailConfig> loadMailConfig(const ConfigFiles& files, QString& problem) {
    if (!files.problems().isEmpty()) {
        problem = files.problems().first();
        return std::nullopt;
    }
    for (const QString& notice : files.notices())
        reportMailFailure(QStringLiteral("configuration"), notice);
    if (!files.hasAccount()) {
        problem = QStringLiteral("no configuration: no [mail] transport in %1")
                      .arg(configFilePaths().join(QLatin1Char(':')));
        return std::nullopt;
    }
    return readMailConfig(files, problem);
}

// Reads every key before judging any, so an unreadable value takes precedence over an invalid one;
// the checks then stop at the first failing key.
std::optional<MailConfig> readMailConfig(const ConfigFiles& files, QString& problem) {
    MailConfig c;
    QString unreadable;
    // Records the key's file before reading it, so keyPlace can name the file even for a key that
    // fails. Only the first unreadable key is kept.
    const auto text = [&](const char* key) {
        c.sources.insert(QLatin1String(key), files.fileOf("mail", key));
        const IniValue value = files.value("mail", key);
        if (value.state == IniValue::State::Unreadable && unreadable.isEmpty())
            unreadable =
                QStringLiteral("%1: cannot be read: %2").arg(c.keyPlace(key), value.problem);
        return value;
    };
    const auto fail = [&](const char* key, const QString& reason) {
        problem = QStringLiteral("%1: %2").arg(c.keyPlace(key), reason);
        return std::nullopt;
    };

    const QString transport = text("transport").text;
    c.from = text("from").text;
    c.url = text("url").text;
    c.user = text("user").text;
    const QString auth = text("auth").text;
    c.passwordCommand = text("password_command").text;
    c.caFile = text("ca_file").text;
    c.ehloName = text("ehlo_name").text;
    c.maildir = text("maildir").text;
    // An absent sendmail key leaves c.sendmail as it was initialized, whereas an empty one clears
    // it.
    const IniValue sendmail = text("sendmail");
    if (sendmail.state != IniValue::State::Missing)
        c.sendmail = sendmail.text;
    QString tls = text("tls").text;
    const IniValue timeout = text("timeout");
    const QString provider = text("oauth_provider").text;
    c.clientId = text("oauth_client_id").text;
    c.clientSecret = text("oauth_client_secret").text;
    if (const QString tenant = text("oauth_tenant").text; !tenant.isEmpty())
        c.tenant = tenant;
    c.authorizeUrl = text("oauth_authorize_url").text;
    c.tokenUrl = text("oauth_token_url").text;
    c.scope = text("oauth_scope").text;
    c.revocationUrl = text("oauth_revocation_url").text;
    // A value whose bytes are wrong is that key's fault, never a quiet default.
    if (!unreadable.isEmpty()) {
        problem = unreadable;
        return std::nullopt;
    }

    if (transport == u"smtp")
        c.transport = MailConfig::Transport::Smtp;
    else if (transport == u"sendmail")
        c.transport = MailConfig::Transport::Sendmail;
    else if (transport == u"maildir")
        c.transport = MailConfig::Transport::Maildir;
    else
        return fail("transport",
                    QStringLiteral("'%1' is not smtp, sendmail or maildir").arg(transport));
    if (!isPlainAddress(c.from))
        return fail("from", QStringLiteral("'%1' is not a single plain address").arg(c.from));
    // With auth unset, a user name implies password; with neither set, c.auth stays as
    // initialized.
    if (auth == u"none")
        c.auth = MailConfig::Auth::None;
    else if (auth == u"password" || (auth.isEmpty() && !c.user.isEmpty()))
        c.auth = MailConfig::Auth::Password;
    else if (auth == u"oauth2")
        c.auth = MailConfig::Auth::OAuth2;
    else if (!auth.isEmpty())
        return fail("auth", QStringLiteral("'%1' is not none, password or oauth2").arg(auth));
    // A login asked for without a login name logs in as the sender, as most servers name their
    // accounts.
    if (c.auth != MailConfig::Auth::None && c.user.isEmpty())
        c.user = c.from;
    // "microsoft" and an empty value both leave c.provider as initialized.
    if (provider == u"google")
        c.provider = MailConfig::Provider::Google;
    else if (provider == u"custom")
        c.provider = MailConfig::Provider::Custom;
    else if (!provider.isEmpty() && provider != u"microsoft")
        return fail("oauth_provider",
                    QStringLiteral("'%1' is not microsoft, google or custom").arg(provider));
    // The tenant becomes part of a URL path.
    static const QRegularExpression tenantName(QStringLiteral(R"(\A[A-Za-z0-9.-]+\z)"));
    // The tenant is checked whatever the provider; "a/b" fails because '/' is not allowed.
    if (!tenantName.match(c.tenant).hasMatch())
        return fail("oauth_tenant",
                    QStringLiteral("'%1' is not a tenant name or ID").arg(c.tenant));

    // An empty tls value means required.
    if (tls.isEmpty())
        tls = QStringLiteral("required");
    if (tls != u"required" && tls != u"none")
        return fail("tls", QStringLiteral("'%1' is not required or none").arg(tls));
    c.tlsRequired = tls == u"required";

    // A key that is present but empty fails too, because toInt reports it as not a number; "0"
    // fails, "3600" passes.
    if (timeout.state != IniValue::State::Missing) {
        bool ok = false;
        c.timeoutSeconds = timeout.text.toInt(&ok);
        if (!ok || c.timeoutSeconds < 1 || c.timeoutSeconds > 3600)
            return fail("timeout", QStringLiteral("not a number of seconds from 1 to 3600"));
    }

    // The smtp check writes straight into `problem`, which the test after the switch turns into a
    // failure.
    switch (c.transport) {
    case MailConfig::Transport::Smtp:
        problem = smtpProblem(c);
        break;
    case MailConfig::Transport::Sendmail:
        // A command that is blank or only whitespace splits into nothing.
        if (QProcess::splitCommand(c.sendmail).isEmpty())
            return fail("sendmail", QStringLiteral("empty"));
        break;
    case MailConfig::Transport::Maildir:
        if (c.maildir.isEmpty())
            return fail("maildir", QStringLiteral("empty"));
        break;
    }
    if (!problem.isEmpty())
        return std::nullopt;
    return c;
}

// Starts from the build-time defaults and replaces each one that [recipients] sets. An unreadable
// value still takes its text but is reported.
QStringList presetRecipients(const ConfigFiles& files) {
    QStringList recipients{QStringLiteral(SEKORA_RECIPIENT_FIRST),
                           QStringLiteral(SEKORA_RECIPIENT_SECOND)};
    const char* const keys[] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        const IniValue value = files.value("recipients", keys[i]);
        if (value.state == IniValue::State::Missing)
            continue;
        recipients[i] = value.text;
        if (value.state == IniValue::State::Unreadable)
            reportMailFailure(QStringLiteral("recipients"),
                              QStringLiteral("%1 [recipients] %2: cannot be read: %3")
                                  .arg(files.fileOf("recipients", keys[i]), QLatin1String(keys[i]),
                                       value.problem));
    }
    return recipients;
}

// Lenient mode lets the recipient list load even where another line is broken.
QStringList presetRecipients() {
    // The list shows what the files hold even where a line elsewhere is broken; the sign-on
    // reports the broken line.
    return presetRecipients(ConfigFiles(IniFile::Mode::Lenient));
}
