#include "mail/config/config.h"

#include "mail/config/address.h"
#include "mail/config/config_keys.h"
#include "mail/report/report.h"
#include "platform/host.h"
#include "platform/ini_file.h"
#include "platform/network.h"
#include "platform/paths.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <string_view>

namespace {

const QString kFileName = QStringLiteral("/sekora.conf");

} // namespace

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
        endpoints.scope =
            transport == Transport::Graph
                ? QStringLiteral("openid profile email offline_access "
                                 "https://graph.microsoft.com/Mail.Send "
                                 "https://graph.microsoft.com/User.Read")
                : QStringLiteral(
                      "openid profile email offline_access https://outlook.office.com/SMTP.Send");
        // Sending as a shared mailbox (受付@) needs its own permission.
        if (transport == Transport::Graph && !sendsAsSelf())
            endpoints.scope += u" https://graph.microsoft.com/Mail.Send.Shared"_qs;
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
    endpoints.answerBound = std::chrono::seconds(timeoutSeconds);
    // The reader refused an environment's proxy that cannot be used.
    QString unusable;
    endpoints.proxy = httpsProxyFor(proxy, endpoints.token.host(), unusable);
    return endpoints;
}

bool MailConfig::sendsAsSelf() const {
    return user.isEmpty() || from.compare(user, Qt::CaseInsensitive) == 0;
}

QString MailConfig::keyPlace(const char* key) const {
    return QStringLiteral("%1 [mail] %2")
        .arg(sources.value(QLatin1String(key)), QLatin1String(key));
}

ConfigFiles::ConfigFiles(IniFile::Mode mode)
    : m_userPath(userConfigFilePath()), m_user(std::make_unique<IniFile>()) {
    m_userReadable = m_user->load(m_userPath, mode) || !m_user->exists();
    const QStringList machinePaths = configFilePaths().mid(1);
    for (const QString& path : machinePaths) {
        auto ini = std::make_unique<IniFile>();
        const bool readable = ini->load(path, mode) || !ini->exists();
        if (ini->exists())
            m_machine.push_back({path, std::move(ini), readable});
    }
    // locked= counts only where users cannot write it, and in one place: anywhere else it would
    // look like a lock that holds nothing.
    const auto misplaced = [this](const QString& path, const IniFile& file, const char* group) {
        if (file.value(group, "locked").state != IniValue::State::Missing)
            m_notices += QStringLiteral("%1 [%2] locked: read only in [mail] of a machine-wide "
                                        "file; it locks nothing here")
                             .arg(path, QLatin1String(group));
    };
    misplaced(m_userPath, *m_user, "mail");
    misplaced(m_userPath, *m_user, "recipients");
    for (const Layer& layer : m_machine)
        misplaced(layer.path, *layer.ini, "recipients");
    const IniValue locked = machineValue("mail", "locked");
    for (const QString& word :
         locked.text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const QString name = word.toLower();
        // Every key a user's file may set ([recipients] first and second among them) may be
        // locked.
        const auto keys = configKeys();
        if (name == u"true" ||
            (name != u"locked" &&
             std::any_of(keys.begin(), keys.end(), [&name](const ConfigKey& key) {
                 return name == QLatin1String(key.name);
             }))) {
            m_locked += name;
            continue;
        }
        // An administrator who meant to lock something gets more locked, never less.
        m_locked += u"true"_qs;
        m_notices += QStringLiteral("%1 [mail] locked: '%2' is no key name (write key names "
                                    "separated by commas or blanks, or true); every key is "
                                    "locked until it is mended")
                         .arg(fileOf("mail", "locked"), word.left(40));
    }
}

ConfigFiles::~ConfigFiles() = default;

IniValue ConfigFiles::value(const char* group, const char* key) const {
    if (!isLocked(key)) {
        IniValue own = m_user->value(group, key);
        if (own.state != IniValue::State::Missing)
            return own;
    }
    return machineValue(group, key);
}

IniValue ConfigFiles::machineValue(const char* group, const char* key) const {
    for (const Layer& layer : m_machine) {
        IniValue found = layer.ini->value(group, key);
        if (found.state != IniValue::State::Missing)
            return found;
    }
    return IniValue();
}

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

bool ConfigFiles::isLocked(const char* key) const {
    return m_locked.contains(u"true"_qs) || m_locked.contains(QLatin1String(key));
}

bool ConfigFiles::hasAccount() const {
    // An administrator's file that names the server and leaves the sender to each user (as an
    // office rolls Sekora out) is no account yet either: the set-up asks for the rest.
    return value("mail", "transport").state != IniValue::State::Missing &&
           value("mail", "from").state != IniValue::State::Missing;
}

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

QStringList configFilePaths() {
    QStringList paths{userConfigFilePath()};
    for (const QString& folder : machineSettingsFolders())
        paths += folder + kFileName;
    return paths;
}

QString userConfigFilePath() {
    return userSettingsFolder() + kFileName;
}

int smtpPort(const QUrl& url) {
    return url.port(url.scheme() == u"smtps" ? 465 : 25);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray address = addressBytes(host);
    if (address.size() == 4)
        return address[0] == 127;
    return address == QByteArray(15, '\0') + '\1';
}

bool isSecureEndpoint(const QUrl& url) {
    // The sign-in and the tokens travel encrypted, but to this machine (a test server).
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host())));
}

namespace {

// Whether `host` is an address within `block`, an address or a CIDR block (10.0.0.0/8,
// ::1/128), as curl reads no_proxy's addresses.
bool inAddressBlock(const QString& host, QString block) {
    if (block.startsWith(u'[') && block.contains(u']'))
        block.remove(0, 1).remove(block.indexOf(u']'), 1);
    const qsizetype slash = block.indexOf(u'/');
    const QByteArray want = addressBytes(slash < 0 ? block : block.left(slash));
    const QByteArray have = addressBytes(host);
    if (want.isEmpty() || want.size() != have.size())
        return false;
    bool number = true;
    const int bits = slash < 0 ? int(want.size()) * 8 : block.mid(slash + 1).toInt(&number);
    if (!number || bits < 0 || bits > want.size() * 8)
        return false;
    for (int i = 0; i < bits; ++i) {
        const char mask = char(0x80 >> (i % 8));
        if ((want[i / 8] & mask) != (have[i / 8] & mask))
            return false;
    }
    return true;
}

// Whether no_proxy names `host`, as curl reads it: names and addresses separated by commas or
// blanks, a leading dot ignored, a name matching itself and every name under it, addresses and
// CIDR blocks matching the addresses in them, and * alone matching every host.
bool bypassed(const QString& bypass, const QString& host) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString name : bypass.split(separators, Qt::SkipEmptyParts)) {
        if (name == u"*")
            return true;
        if (name.startsWith(u'.'))
            name.remove(0, 1);
        if (name.isEmpty())
            continue;
        if (host.compare(name, Qt::CaseInsensitive) == 0 ||
            host.endsWith(u'.' + name, Qt::CaseInsensitive) || inAddressBlock(host, name))
            return true;
    }
    return false;
}

} // namespace

bool isUsableProxy(const QUrl& proxy) {
    // A trailing slash is how many write it (https_proxy=http://proxy:8080/), and curl takes it.
    return proxy.isValid() && !proxy.host().isEmpty() &&
           (proxy.scheme() == u"http" || proxy.scheme() == u"https") &&
           (proxy.path().isEmpty() || proxy.path() == u"/") && !proxy.hasQuery() &&
           !proxy.hasFragment();
}

namespace {

// The proxy `system` names for `host`, as curl reads it; empty where it bypasses the host, or
// cannot be used (`problem` then says which variable to mend).
QUrl proxyNamed(const SystemProxy& system, const QString& host, QString& problem) {
    problem.clear();
    QString proxy = system.url.trimmed();
    if (proxy.isEmpty() || bypassed(system.bypass, host))
        return QUrl();
    // curl takes a proxy written without a scheme as http://.
    if (!proxy.contains(u"://"_qs))
        proxy.prepend(u"http://"_qs);
    const QUrl url(proxy, QUrl::StrictMode);
    if (isUsableProxy(url))
        return url;
    // Never a quiet road past the office's proxy; its value may hold a password and is not shown.
    problem = QStringLiteral("the environment's %1 cannot be used: not http://[user:password@]"
                             "host:port (a blank, # or %% in the password must be "
                             "percent-encoded); set [mail] proxy, or mend %1")
                  .arg(system.source);
    return QUrl();
}

} // namespace

QUrl httpsProxyFor(const QString& proxyKey, const QString& host, QString& problem) {
    problem.clear();
    if (proxyKey == u"none")
        return QUrl();
    if (!proxyKey.isEmpty())
        return QUrl(proxyKey, QUrl::StrictMode);
    return proxyNamed(systemHttpsProxy(host), host, problem);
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
    const QString inner = name.mid(1, name.size() - 2);
    if (inner.startsWith(u"IPv6:"))
        return addressBytes(inner.mid(5)).size() == 16;
    return addressBytes(inner).size() == 4;
}

std::optional<MailConfig> loadMailConfig(QString& problem) {
    return loadMailConfig(ConfigFiles(), problem);
}

std::optional<MailConfig> loadMailConfig(const ConfigFiles& files, QString& problem) {
    if (!files.problems().isEmpty()) {
        problem = files.problems().first();
        return std::nullopt;
    }
    for (const QString& notice : files.notices())
        reportMailFailure(QStringLiteral("configuration"), notice);
    if (!files.hasAccount()) {
        problem = QStringLiteral("no account yet: no file of %1 sets both [mail] transport and "
                                 "from; the set-up (sekora-settings) asks for what is missing")
                      .arg(configFilePaths().join(QLatin1Char(':')));
        return std::nullopt;
    }
    return readMailConfig(files, problem);
}

std::optional<MailConfig> readMailKeys(const KeyLookup& lookup, QList<KeyProblem>& problems) {
    MailConfig c;
    const auto refuse = [&problems](const char* name, const QString& value) {
        problems += KeyProblem{&configKey(name), value, QString()};
    };
    // A value whose bytes are wrong (a file saved in Shift_JIS) is that key's fault, whichever
    // transport is chosen: the file is not what its writer thinks it is.
    for (const ConfigKey& key : configKeys()) {
        if (const IniValue value = lookup(key);
            key.group == std::string_view("mail") && value.state == IniValue::State::Unreadable)
            problems += KeyProblem{&key, value.text, value.problem};
    }
    // The key's text as the program takes it: the fallback for an empty one; a value that is
    // refused is that key's fault, never a quiet default.
    const auto read = [&](const char* name) {
        const ConfigKey& key = configKey(name);
        const IniValue value = lookup(key);
        if (value.state == IniValue::State::Set && !keyAccepts(key, value.text))
            refuse(name, value.text);
        return value.text.isEmpty() ? QString::fromLatin1(key.fallback) : value.text;
    };
    const auto required = [&](const char* name) {
        const QString value = read(name);
        if (value.isEmpty())
            refuse(name, value);
        return value;
    };

    // Which keys apply is the table's to say, as the account's shape is read.
    AccountShape shape;
    const auto applies = [&shape](const char* name) { return keyApplies(configKey(name), shape); };
    shape.transport = std::max(choiceIndex(configKey("transport"), required("transport")), 0);
    c.transport = MailConfig::Transport(shape.transport);
    c.from = required("from");
    c.timeoutSeconds = read("timeout").toInt();
    c.proxy = read("proxy");
    if (applies("sendmail"))
        c.sendmail = required("sendmail");
    if (applies("maildir"))
        c.maildir = required("maildir");
    if (!applies("url"))
        return problems.isEmpty() ? std::optional(c) : std::nullopt;

    c.user = read("user");
    const QString auth = read("auth");
    c.auth = auth.isEmpty()
                 ? (c.user.isEmpty() ? MailConfig::Auth::None : MailConfig::Auth::Password)
                 : MailConfig::Auth(std::max(choiceIndex(configKey("auth"), auth), 0));
    // A login asked for without a login name logs in as the sender, as most servers name their
    // accounts.
    if (c.auth != MailConfig::Auth::None && c.user.isEmpty())
        c.user = c.from;
    shape.auth = int(c.auth);
    c.passwordCommand = read("password_command");
    shape.helper = !c.passwordCommand.isEmpty();
    c.caFile = read("ca_file");
    if (applies("ehlo_name"))
        c.ehloName = read("ehlo_name");
    // A token helper needs none of the sign-in's keys; each provider needs only its own.
    if (applies("oauth_provider")) {
        shape.provider =
            std::max(choiceIndex(configKey("oauth_provider"), read("oauth_provider")), 0);
        c.provider = MailConfig::Provider(shape.provider);
        c.clientSecret = read("oauth_client_secret");
    }
    if (applies("oauth_client_id"))
        c.clientId = required("oauth_client_id");
    if (applies("oauth_tenant"))
        c.tenant = read("oauth_tenant");
    if (applies("oauth_authorize_url")) {
        c.authorizeUrl = required("oauth_authorize_url");
        c.tokenUrl = required("oauth_token_url");
        c.scope = required("oauth_scope");
        c.revocationUrl = read("oauth_revocation_url");
    }
    // The sign-in and Graph go through the office's proxy: one the environment names but that
    // cannot be used stops them, rather than letting them go direct.
    // Only the environment can name one that way (the system's settings come parsed), and asking
    // the system may take a moment the reader, at start-up, has no use for.
    if (QString unusable;
        (c.transport == MailConfig::Transport::Graph || c.signsIn()) && c.proxy.isEmpty()) {
        proxyNamed(environmentHttpsProxy(), QString(), unusable);
        if (!unusable.isEmpty())
            problems += KeyProblem{&configKey("proxy"), QString(), unusable};
    }
    c.url = read("url");
    if (c.transport == MailConfig::Transport::Graph) {
        // Graph takes a token and nothing else; its address is Microsoft's unless a national
        // cloud (or a test server) is named.
        if (c.auth != MailConfig::Auth::OAuth2)
            refuse("auth", auth);
        if (c.url.isEmpty())
            c.url = MailConfig::kGraphUrl;
        if (!isSecureEndpoint(QUrl(c.url, QUrl::StrictMode)))
            refuse("url", c.url);
        return problems.isEmpty() ? std::optional(c) : std::nullopt;
    }
    // Microsoft 365 and Google Workspace have one submission server each: a machine-wide file
    // that names the provider need not name it too.
    if (c.url.isEmpty() && c.auth == MailConfig::Auth::OAuth2)
        c.url = MailConfig::providerUrl(c.provider);
    if (c.url.isEmpty())
        refuse("url", c.url);
    const QString tls = read("tls");
    c.tlsRequired = tls != u"none";
    // Without TLS the password would cross the network in clear; only this machine may see it.
    const QUrl url(c.url);
    if (url.scheme() != u"smtp" && url.scheme() != u"smtps")
        refuse("url", c.url);
    if (!c.tlsRequired && (url.scheme() == u"smtps" ||
                           (c.auth != MailConfig::Auth::None && !isLoopbackHost(url.host()))))
        refuse("tls", tls);
    return problems.isEmpty() ? std::optional(c) : std::nullopt;
}

std::optional<MailConfig> readMailConfig(const ConfigFiles& files, QString& problem) {
    QList<KeyProblem> problems;
    std::optional<MailConfig> c = readMailKeys(
        [&files](const ConfigKey& key) { return files.value(key.group, key.name); }, problems);
    if (!c) {
        const KeyProblem& first = problems.first();
        problem = first.line(files.fileOf(first.key->group, first.key->name));
        return std::nullopt;
    }
    for (const ConfigKey& key : configKeys())
        c->sources.insert(QLatin1String(key.name), files.fileOf(key.group, key.name));
    return c;
}

QStringList presetRecipients(const ConfigFiles& files) {
    const char* const keys[] = {"first", "second"};
    QStringList recipients{QLatin1String(configKey(keys[0]).fallback),
                           QLatin1String(configKey(keys[1]).fallback)};
    for (int i = 0; i < 2; ++i) {
        const IniValue value = files.value("recipients", keys[i]);
        if (value.state == IniValue::State::Missing)
            continue;
        recipients[i] = value.text;
        // GLib's reason quotes the value whole; the line shows it in part.
        if (value.state == IniValue::State::Unreadable)
            reportMailFailure(QStringLiteral("recipients"),
                              KeyProblem{&configKey(keys[i]), value.text, value.problem}.line(
                                  files.fileOf("recipients", keys[i])));
    }
    return recipients;
}

QStringList presetRecipients() {
    // The list shows what the files hold even where a line elsewhere is broken; the sign-on
    // reports the broken line.
    return presetRecipients(ConfigFiles(IniFile::Mode::Lenient));
}
