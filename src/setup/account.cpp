/*
 * Moves a mail account between the settings files and the setup dialog. readAccount builds an
 * Account from ConfigFiles and fills in the values the program would assume for missing keys.
 * accountKeys lists the keys one Account writes, and both writeAccount and accountText go through
 * that list. accountProblems and accountHints check the fields and key their messages by field
 * name. testConnection applies the edits to a freshly read set of files and signs on with the
 * resulting MailConfig, and explainResult turns the report into advice for the user.
 */
#include "setup/account.h"

#include "mail/login_secret.h"
#include "mail/mail_error.h"
#include "mail/message.h"

#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace {

// The message for a field that holds no plain address, with a sample address in it.
const QString kNotAnAddress =
    QStringLiteral("メール アドレスを 1 つ入力してください (例: uketsuke@example.co.jp)。");

// What is wrong with an address field's text, if anything.
QString addressProblem(const QString& text) {
    // A field with a plain address has no problem and gets an empty text.
    if (isPlainAddress(text))
        return QString();
    // Full-width forms of ASCII, and the full-width space, as the input method types them.
    const bool fullWidth = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) || c.unicode() == 0x3000;
    });
    // Full-width input gets its own message, because it looks like an address to the user but is
    // not one.
    return fullWidth ? QStringLiteral("半角英数字で入力してください。") : kNotAnAddress;
}

// One settings key as the account writes it: the group and name point to static literals, and an
// empty value means the key is not needed.
struct Key {
    const char* group;
    const char* name;
    QString value;
};

// The keys an account is written as, in the file's order.
QList<Key> accountKeys(const Account& a) {
    // These tables are indexed by the enum's integer value, so their order has to match the enum.
    static const char* const kMethods[] = {"smtp", "sendmail", "maildir"};
    static const char* const kAuth[] = {"none", "password", "oauth2"};
    QList<Key> keys{{"mail", "transport", QLatin1String(kMethods[int(a.method)])}};
    if (a.method == Account::Method::Smtp) {
        // Without a login, user and password_command are written empty, so a stale login left in
        // the account is never written.
        const bool login = a.auth != MailConfig::Auth::None;
        keys +=
            {{"mail", "url", accountUrl(a)},
             {"mail", "tls", a.security == Account::Security::None ? u"none"_qs : u"required"_qs},
             {"mail", "auth", QLatin1String(kAuth[int(a.auth)])},
             {"mail", "user", login ? a.user : QString()},
             {"mail", "password_command", login ? a.command : QString()},
             {"mail", "ca_file", a.caFile},
             {"mail", "ehlo_name", a.ehloName},
             {"mail", "timeout", QString::number(a.timeout)}};
        // Only OAuth2 adds the provider keys, and each one is filled only for the provider that
        // uses it; the others are written empty.
        if (a.auth == MailConfig::Auth::OAuth2) {
            static const char* const kProviders[] = {"microsoft", "google", "custom"};
            const bool microsoft = a.provider == MailConfig::Provider::Microsoft;
            const bool custom = a.provider == MailConfig::Provider::Custom;
            keys += {{"mail", "oauth_provider", QLatin1String(kProviders[int(a.provider)])},
                     {"mail", "oauth_client_id", a.clientId},
                     {"mail", "oauth_client_secret", microsoft ? QString() : a.clientSecret},
                     {"mail", "oauth_tenant", microsoft ? a.tenant : QString()},
                     {"mail", "oauth_authorize_url", custom ? a.authorizeUrl : QString()},
                     {"mail", "oauth_token_url", custom ? a.tokenUrl : QString()},
                     {"mail", "oauth_scope", custom ? a.scope : QString()}};
        }
    }
    // The sender and the recipients come last and are written for every transport.
    keys += {{"mail", "from", a.from},
             {"recipients", "first", a.first},
             {"recipients", "second", a.second}};
    return keys;
}

} // namespace

// StartTls gives 587 and Tls gives 465; None falls out of the switch and gets 25.
int defaultPort(Account::Security security) {
    switch (security) {
    case Account::Security::StartTls:
        return 587;
    case Account::Security::Tls:
        return 465;
    case Account::Security::None:
        break;
    }
    return 25;
}

// The scheme alone carries implicit TLS (smtps), and the port is always written out, even when it
// is the default.
QString accountUrl(const Account& a) {
    QUrl url;
    url.setScheme(a.security == Account::Security::Tls ? u"smtps"_qs : u"smtp"_qs);
    url.setHost(a.host);
    url.setPort(a.port);
    // QUrl puts an IPv6 address in brackets, as the URL needs.
    return url.toString();
}

Account readAccount(const ConfigFiles& files) {
    const auto text = [&files](const char* group, const char* key) {
        return files.value(group, key).text;
    };
    Account a;
    const QString transport = text("mail", "transport");
    // Any other transport text, an empty one included, is read as SMTP.
    a.method = transport == u"sendmail"  ? Account::Method::Sendmail
               : transport == u"maildir" ? Account::Method::Maildir
                                         : Account::Method::Smtp;
    const QUrl url(text("mail", "url"));
    // An smtps URL means TLS, whatever the tls key says. Otherwise "none" turns encryption off,
    // and anything else, a missing key included, means STARTTLS.
    a.security = url.scheme() == u"smtps"         ? Account::Security::Tls
                 : text("mail", "tls") == u"none" ? Account::Security::None
                                                  : Account::Security::StartTls;
    a.host = url.host();
    // The port the program connects to today, not the one a new account would get.
    a.port = url.isEmpty() ? defaultPort(a.security) : smtpPort(url);
    a.user = text("mail", "user");
    const QString auth = text("mail", "auth");
    // A missing auth key is read as no login when there is a host and no user. With user
    // "uketsuke" it is read as a password login; with no host, as a password login too.
    a.auth = auth == u"oauth2" ? MailConfig::Auth::OAuth2
             : auth == u"none" || (auth.isEmpty() && a.user.isEmpty() && !a.host.isEmpty())
                 ? MailConfig::Auth::None
                 : MailConfig::Auth::Password;
    a.command = text("mail", "password_command");
    a.caFile = text("mail", "ca_file");
    a.ehloName = text("mail", "ehlo_name");
    bool number = false;
    const int timeout = text("mail", "timeout").toInt(&number);
    // A timeout outside 1 to 3600, or one that is not a number, keeps the Account default.
    if (number && timeout >= 1 && timeout <= 3600)
        a.timeout = timeout;
    const QString provider = text("mail", "oauth_provider");
    a.provider = provider == u"google"   ? MailConfig::Provider::Google
                 : provider == u"custom" ? MailConfig::Provider::Custom
                                         : MailConfig::Provider::Microsoft;
    // An empty tenant keeps the Account default instead of clearing it.
    if (const QString tenant = text("mail", "oauth_tenant"); !tenant.isEmpty())
        a.tenant = tenant;
    a.clientId = text("mail", "oauth_client_id");
    a.clientSecret = text("mail", "oauth_client_secret");
    a.authorizeUrl = text("mail", "oauth_authorize_url");
    a.tokenUrl = text("mail", "oauth_token_url");
    a.scope = text("mail", "oauth_scope");
    // revocationUrl is read here, but accountKeys does not write it, so writeAccount and
    // accountText leave the file's value alone.
    a.revocationUrl = text("mail", "oauth_revocation_url");
    a.from = text("mail", "from");
    a.first = text("recipients", "first");
    a.second = text("recipients", "second");
    return a;
}

// Writes only what the user changed, compared with the account the dialog showed. Each remaining
// key becomes a user override, or the override is removed when it would only repeat the machine's
// value or leave an unset key empty.
void writeAccount(const Account& shown, const Account& edited, ConfigFiles& files) {
    const QList<Key> before = accountKeys(shown);
    for (const Key& key : accountKeys(edited)) {
        const bool unchanged = std::any_of(before.cbegin(), before.cend(), [&key](const Key& b) {
            // Keys are matched by name alone, since no name appears in two groups of the list.
            return qstrcmp(b.name, key.name) == 0 && b.value == key.value;
        });
        // A value the dialog filled in for a missing key is written, unless the program reads
        // the missing key so anyway.
        const bool missing = files.value(key.group, key.name).state == IniValue::State::Missing;
        // "implied" is true when a missing key would be read as this value anyway, so writing it
        // would add nothing. For example, timeout at the Account default, or auth "none" with an
        // empty user.
        const bool implied =
            key.value.isEmpty() ||
            (qstrcmp(key.name, "timeout") == 0 && key.value.toInt() == Account().timeout) ||
            (qstrcmp(key.name, "tls") == 0 && key.value == u"required") ||
            (qstrcmp(key.name, "oauth_provider") == 0 && key.value == u"microsoft") ||
            (qstrcmp(key.name, "oauth_tenant") == 0 && key.value == MailConfig().tenant) ||
            (qstrcmp(key.name, "auth") == 0 &&
             key.value == (edited.user.isEmpty() ? u"none" : u"password"));
        // An unchanged key is written only when it is missing from the file and not implied, so a
        // default the dialog filled in is kept. A key the administrator locked is never written.
        if ((unchanged && !(missing && !implied)) || files.isLocked(key.name))
            continue;
        const IniValue machine = files.machineValue(key.group, key.name);
        // Equal to the machine's value, or empty with no machine value: the user's override is
        // removed, not written, so the machine's value or the default applies.
        if (machine.isSet() ? machine.text == key.value : key.value.isEmpty())
            files.user().remove(key.group, key.name);
        else
            files.user().setValue(key.group, key.name, key.value);
    }
}

// The account as settings-file text, for the user to copy. Empty keys are left out, and a group
// header is written each time the group changes; accountKeys keeps each group's keys together, so
// each header appears once.
QString accountText(const Account& account) {
    QString text;
    const char* group = nullptr;
    for (const Key& key : accountKeys(account)) {
        if (key.value.isEmpty())
            continue;
        if (!group || qstrcmp(group, key.group) != 0)
            text += u"[%1]\n"_qs.arg(QLatin1String(key.group));
        group = key.group;
        // A line break in a value would start a line of its own: a key nobody chose, such as a
        // password_command, planted by whatever supplied the value.
        if (std::any_of(key.value.cbegin(), key.value.cend(), [](QChar c) {
                // Control and format characters are refused, not only line breaks, since a format
                // character can hide a line break from the reader.
                return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
            }))
            text += u"# %1: refused, its value holds a control character\n"_qs.arg(
                QLatin1String(key.name));
        else
            text += u"%1=%2\n"_qs.arg(QLatin1String(key.name), key.value);
    }
    return text;
}

QStringList fieldKeys(const QString& field) {
    // Maps the dialog's field names to the keys that field writes. host covers both url and tls,
    // because the URL's scheme and the tls key both come from it.
    static const QMap<QString, QStringList> keys{
        {u"method"_qs, {u"transport"_qs}},
        {u"host"_qs, {u"url"_qs, u"tls"_qs}},
        {u"auth"_qs, {u"auth"_qs}},
        {u"user"_qs, {u"user"_qs}},
        {u"command"_qs, {u"password_command"_qs}},
        {u"ca"_qs, {u"ca_file"_qs}},
        {u"ehlo"_qs, {u"ehlo_name"_qs}},
        {u"timeout"_qs, {u"timeout"_qs}},
        {u"provider"_qs, {u"oauth_provider"_qs}},
        {u"tenant"_qs, {u"oauth_tenant"_qs}},
        {u"clientId"_qs, {u"oauth_client_id"_qs}},
        {u"clientSecret"_qs, {u"oauth_client_secret"_qs}},
        {u"authorizeUrl"_qs, {u"oauth_authorize_url"_qs}},
        {u"tokenUrl"_qs, {u"oauth_token_url"_qs}},
        {u"scope"_qs, {u"oauth_scope"_qs}},
        {u"from"_qs, {u"from"_qs}},
        {u"first"_qs, {u"first"_qs}},
        {u"second"_qs, {u"second"_qs}},
    };
    // An unknown field gives an empty list.
    return keys.value(field);
}

QMap<QString, QString> accountProblems(const Account& a) {
    QMap<QString, QString> problems;
    // The three addresses are checked for every transport, because each of them needs them.
    for (const auto& [key, address] :
         {std::pair{u"from"_qs, a.from}, std::pair{u"first"_qs, a.first},
          std::pair{u"second"_qs, a.second}}) {
        if (const QString problem = addressProblem(address); !problem.isEmpty())
            problems.insert(key, problem);
    }
    // The server checks below apply only to SMTP; sendmail and maildir have no server.
    if (a.method != Account::Method::Smtp)
        return problems;
    QUrl url;
    // StrictMode rejects a host with characters a URL host cannot hold; QUrl then becomes invalid
    // or drops the host, and either counts as a missing name.
    url.setHost(a.host, QUrl::StrictMode);
    if (a.host.isEmpty() || !url.isValid() || url.host().isEmpty())
        problems.insert(u"host"_qs, u"サーバー名を入力してください (例: mail.example.co.jp)。"_qs);
    if (a.port < 1 || a.port > 65535)
        problems.insert(u"port"_qs, u"1 から 65535 までの番号を入力してください。"_qs);
    // Unencrypted SMTP is allowed only to this machine's own server.
    if (a.security == Account::Security::None && !isLoopbackHost(a.host))
        problems.insert(u"security"_qs,
                        u"暗号化なしは、このコンピューターのサーバー (localhost) にだけ使えます。"
                        "STARTTLS か SSL/TLS を選んでください。"_qs);
    if (a.auth != MailConfig::Auth::None && a.user.isEmpty())
        problems.insert(u"user"_qs, u"ログイン名を入力してください。"_qs);
    // A password_command supplies the login itself, so the OAuth2 registration fields are then not
    // required.
    if (a.auth == MailConfig::Auth::OAuth2 && a.command.isEmpty()) {
        if (a.clientId.isEmpty())
            problems.insert(u"clientId"_qs,
                            u"メールの管理者から受け取ったクライアント ID を入力して"
                            "ください。"_qs);
        if (a.provider == MailConfig::Provider::Custom) {
            // The endpoints are checked as MailConfig resolves them, not as they were typed.
            const OAuthEndpoints endpoints = accountEndpoints(a);
            const QString https = u"https:// で始まるアドレスを入力してください。"_qs;
            if (!isSecureEndpoint(endpoints.authorize))
                problems.insert(u"authorizeUrl"_qs, https);
            if (!isSecureEndpoint(endpoints.token))
                problems.insert(u"tokenUrl"_qs, https);
            if (endpoints.scope.isEmpty())
                problems.insert(u"scope"_qs,
                                u"プロバイダーの説明にあるスコープを入力してください。"_qs);
        }
    }
    // An empty EHLO name is allowed, and only a name that was given is checked.
    if (!a.ehloName.isEmpty() && !isEhloName(a.ehloName))
        problems.insert(u"ehlo"_qs, u"ドメイン名 (例: pc01.example.co.jp) か、[192.0.2.10] の"
                                    "ような IP アドレスを入力してください。"_qs);
    return problems;
}

void applyProvider(Account& a) {
    // A provider with no preset URL leaves the server fields as they are.
    const QUrl url(MailConfig::providerUrl(a.provider));
    if (url.isEmpty())
        return;
    a.host = url.host();
    a.port = url.port();
    // Any scheme but smtps means STARTTLS, since a provider's preset never turns encryption off.
    a.security = url.scheme() == u"smtps" ? Account::Security::Tls : Account::Security::StartTls;
}

void applyFound(Account& a, const FoundServer& found) {
    a.method = Account::Method::Smtp;
    a.host = found.host;
    a.port = found.port;
    a.security = found.implicitTls ? Account::Security::Tls : Account::Security::StartTls;
    a.auth = found.auth;
    // A server found to need no login clears the user, so no stale login name is written.
    a.user = found.auth == MailConfig::Auth::None ? QString() : found.user;
    if (found.auth != MailConfig::Auth::OAuth2)
        return;
    a.provider = found.provider;
    // The administrator's registration stays; a file that names the provider's URLs fills them.
    for (auto [field, value] : {std::pair{&a.authorizeUrl, found.authorizeUrl},
                                {&a.tokenUrl, found.tokenUrl},
                                {&a.scope, found.scope}}) {
        // An empty value leaves the account's own field in place.
        if (!value.isEmpty())
            *field = value;
    }
}

OAuthEndpoints accountEndpoints(const Account& a) {
    // Builds a MailConfig just to use its endpoints(), so the dialog resolves the provider's URLs
    // the way the program does.
    MailConfig config;
    config.provider = a.provider;
    config.tenant = a.tenant;
    config.clientId = a.clientId;
    config.clientSecret = a.clientSecret;
    config.authorizeUrl = a.authorizeUrl;
    config.tokenUrl = a.tokenUrl;
    config.scope = a.scope;
    config.revocationUrl = a.revocationUrl;
    config.timeoutSeconds = a.timeout;
    return config.endpoints();
}

// Unlike accountProblems, these texts only advise and do not block saving.
QMap<QString, QString> accountHints(const Account& a) {
    QMap<QString, QString> hints;
    if (a.method != Account::Method::Smtp)
        return hints;
    // An administrator may name a file that only the office's computers have; the sign-on
    // reports it if it is missing here.
    if (!a.caFile.isEmpty() && !QFileInfo(a.caFile).isFile())
        hints.insert(u"ca"_qs, u"このコンピューターにこのファイルが見つかりません。"_qs);
    // Port 465 with STARTTLS, or 587 with TLS, is allowed but flagged, because it usually means
    // the port and the encryption do not match.
    if (a.port == 465 && a.security == Account::Security::StartTls)
        hints.insert(u"security"_qs, u"ポート 465 は普通 SSL/TLS で使います。暗号化を SSL/TLS "
                                     "にするか、ポートを 587 にしてください。"_qs);
    else if (a.port == 587 && a.security == Account::Security::Tls)
        hints.insert(u"security"_qs, u"ポート 587 は普通 STARTTLS で使います。暗号化を STARTTLS "
                                     "にするか、ポートを 465 にしてください。"_qs);
    return hints;
}

SignOnReport testConnection(const Account& account, const QString& password,
                            const OAuthTokens& tokens) {
    // Reads the current files leniently, so that a bad value elsewhere does not stop the test.
    ConfigFiles files(IniFile::Mode::Lenient);
    // The edits are applied to the freshly read account the way writeAccount applies them, so the
    // test uses the settings a save would give.
    writeAccount(readAccount(files), account, files);
    QString problem;
    const std::optional<MailConfig> config = readMailConfig(files, problem);
    // Settings that do not read as a mail configuration are reported as a Settings fault with the
    // reader's reason.
    if (!config)
        return {MailError::LoginFailure, SignOnFault::Settings, problem};
    LoginSecret secret(*config, PasswordPrompt(), password);
    secret.handOver(tokens);
    std::unique_ptr<Transport> transport;
    // What a send needs, proved: the sender and the first recipient too.
    return signOnWith(*config, secret, transport,
                      isPlainAddress(account.first) ? account.first : QString());
}

namespace {

// What a kind of fault means for an office worker, and what to do next.
QString faultText(SignOnFault fault) {
    // Each fault names its likely cause and a next step; None and Other get a general text.
    switch (fault) {
    case SignOnFault::LoginRefused:
        return u"パスワードが違います。ログイン名とパスワードを確かめて、入力し直してください。"_qs;
    case SignOnFault::SenderRefused:
        return u"このログイン名では、差出人アドレスから送信できません。ログイン名を確かめて"
               "ください。"_qs;
    case SignOnFault::Unreachable:
        return u"サーバーに接続できません。サーバー名とポートが正しいか、ネットワークにつながって"
               "いるかを確かめてください。"_qs;
    case SignOnFault::Certificate:
        return u"サーバーの証明書を確認できません。サーバー名が正しいかを確かめてください。社内の"
               "認証局を使っている場合は、詳細設定で証明書ファイルを指定してください。"_qs;
    case SignOnFault::PortMismatch:
        return u"サーバーから応答がありません。ポートと暗号化の組み合わせが合っていない可能性が"
               "あります (ポート 587 は STARTTLS、465 は SSL/TLS が普通です)。"_qs;
    case SignOnFault::TimedOut:
        return u"時間内に終わりませんでした。しばらくしてからもう一度試すか、詳細設定で待ち時間を"
               "長くしてください。"_qs;
    case SignOnFault::Refused:
        return u"サーバーに断られました。下のサーバーの返答をメールの管理者に見せてください。"_qs;
    case SignOnFault::Helper:
        return u"パスワードを出力するコマンド、sendmail または保存先のフォルダーを使えません。"
               "下の理由を確かめてください。"_qs;
    case SignOnFault::Settings:
        return u"設定に使えない値があります。下の理由を確かめてください。"_qs;
    case SignOnFault::None:
    case SignOnFault::Other:
        break;
    }
    return u"接続できませんでした。下の理由を確かめてください。"_qs;
}

} // namespace

QString explainResult(const SignOnReport& report) {
    // Success gets a single line. Any other result gets the fault's advice followed by the detail
    // line.
    if (report.number == MailError::Success)
        return u"接続とログインに成功しました。"_qs;
    return faultText(report.fault) + u"\n詳細: "_qs + report.detail;
}

QString halfWidthAddress(const QString& typed) {
    const QString half = typed.normalized(QString::NormalizationForm_KC).trimmed();
    return isPlainAddress(half) ? half : typed;
}
