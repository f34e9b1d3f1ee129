#include "setup/model/account.h"

#include "mail/config/address.h"
#include "mail/mail_error.h"
#include "mail/roads/message.h"
#include "mail/signon/login_secret.h"

#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <string_view>

namespace {

struct Key {
    const char* group;
    const char* name;
    QString value;
};

// The keys an account is written as, in the file's order: those the table says apply to it. A
// key of the sign-in that applies to another provider is written empty, so that what another
// provider needed does not linger; a key for another kind of account is left as the files have
// it.
QList<Key> accountKeys(const Account& a) {
    static const char* const kMethods[] = {"smtp", "sendmail", "maildir", "graph"};
    static const char* const kAuth[] = {"none", "password", "oauth2"};
    static const char* const kProviders[] = {"microsoft", "google", "custom"};
    const bool smtp = a.method == Account::Method::Smtp;
    // Graph takes an OAuth 2.0 token and nothing else.
    const MailConfig::Auth auth =
        a.method == Account::Method::Graph ? MailConfig::Auth::OAuth2 : a.auth;
    const bool login = auth != MailConfig::Auth::None;
    const bool microsoft = a.provider == MailConfig::Provider::Microsoft;
    const AccountShape shape{int(a.method), int(auth), int(a.provider), !a.command.isEmpty()};
    const QList<Key> candidates{
        {"mail", "transport", QLatin1String(kMethods[int(a.method)])},
        {"mail", "url", smtp ? accountUrl(a) : a.graphUrl},
        {"mail", "tls", a.security == Account::Security::None ? u"none"_qs : u"required"_qs},
        {"mail", "auth", QLatin1String(kAuth[int(auth)])},
        {"mail", "user", login ? a.user : QString()},
        {"mail", "password_command", login ? a.command : QString()},
        {"mail", "ca_file", a.caFile},
        {"mail", "ehlo_name", a.ehloName},
        {"mail", "timeout", QString::number(a.timeout)},
        {"mail", "oauth_provider", QLatin1String(kProviders[int(a.provider)])},
        {"mail", "oauth_client_id", a.clientId},
        {"mail", "oauth_client_secret", microsoft ? QString() : a.clientSecret},
        {"mail", "oauth_tenant", a.tenant},
        {"mail", "oauth_authorize_url", a.authorizeUrl},
        {"mail", "oauth_token_url", a.tokenUrl},
        {"mail", "oauth_scope", a.scope},
        {"mail", "from", a.from},
        {"recipients", "first", a.first},
        {"recipients", "second", a.second}};
    // With a token helper the sign-in's keys keep what the dialog shows, for when it goes.
    AccountShape signingIn = shape;
    signingIn.helper = false;
    const bool oauth = keyApplies(configKey("oauth_provider"), shape);
    QList<Key> keys;
    for (const Key& key : candidates) {
        const ConfigKey& table = configKey(key.name);
        const bool signInKey = QByteArray(key.name).startsWith("oauth_");
        if (keyApplies(table, shape) || (oauth && keyApplies(table, signingIn)))
            keys += key;
        else if (oauth && signInKey)
            keys += Key{key.group, key.name, QString()};
    }
    return keys;
}

} // namespace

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
    // A choice the program refuses shows as the dialog's default, and OK writes it so.
    const auto choice = [&text](const char* key) {
        return std::max(choiceIndex(configKey(key), text("mail", key)), 0);
    };
    Account a;
    a.method = Account::Method(choice("transport"));
    QUrl url(text("mail", "url"));
    if (a.method == Account::Method::Graph) {
        if (!url.isEmpty())
            a.graphUrl = url.toString();
        url.clear();
    }
    a.security = url.scheme() == u"smtps"         ? Account::Security::Tls
                 : text("mail", "tls") == u"none" ? Account::Security::None
                                                  : Account::Security::StartTls;
    a.host = url.host();
    // The port the program connects to today, not the one a new account would get.
    a.port = url.isEmpty() ? defaultPort(a.security) : smtpPort(url);
    a.user = text("mail", "user");
    const QString auth = text("mail", "auth");
    a.auth = a.method == Account::Method::Graph      ? MailConfig::Auth::OAuth2
             : !auth.isEmpty()                       ? MailConfig::Auth(choice("auth"))
             : a.user.isEmpty() && !a.host.isEmpty() ? MailConfig::Auth::None
                                                     : MailConfig::Auth::Password;
    a.command = text("mail", "password_command");
    a.caFile = text("mail", "ca_file");
    a.ehloName = text("mail", "ehlo_name");
    if (const QString timeout = text("mail", "timeout");
        !timeout.isEmpty() && keyAccepts(configKey("timeout"), timeout))
        a.timeout = timeout.toInt();
    a.provider = MailConfig::Provider(choice("oauth_provider"));
    // The provider's own server, as the program takes it where no file names one.
    if (a.host.isEmpty() && a.auth == MailConfig::Auth::OAuth2)
        applyProvider(a);
    if (const QString tenant = text("mail", "oauth_tenant"); !tenant.isEmpty())
        a.tenant = tenant;
    a.clientId = text("mail", "oauth_client_id");
    a.clientSecret = text("mail", "oauth_client_secret");
    a.authorizeUrl = text("mail", "oauth_authorize_url");
    a.tokenUrl = text("mail", "oauth_token_url");
    a.scope = text("mail", "oauth_scope");
    a.revocationUrl = text("mail", "oauth_revocation_url");
    a.from = text("mail", "from");
    // The list offers the built-in superiors where no file names them, and so does the dialog.
    const QStringList recipients = presetRecipients(files);
    a.first = recipients[0];
    a.second = recipients[1];
    return a;
}

void writeAccount(const Account& account, ConfigFiles& files) {
    // What the program makes of a key's text, in the words the account is written in.
    const auto readAs = [&account](const Key& key, const QString& text) {
        if (text.isEmpty() && qstrcmp(key.name, "auth") == 0)
            return account.user.isEmpty() ? u"none"_qs : u"password"_qs;
        if (text.isEmpty() && qstrcmp(key.name, "url") == 0)
            return account.method == Account::Method::Graph
                       ? QString::fromLatin1(MailConfig::kGraphUrl)
                       : MailConfig::providerUrl(account.provider);
        if (text.isEmpty())
            return QString::fromLatin1(configKey(key.name).fallback);
        if (QUrl url(text, QUrl::StrictMode);
            qstrcmp(key.name, "url") == 0 &&
            (url.scheme() == u"smtp" || url.scheme() == u"smtps")) {
            // The port the URL stands for, written out.
            url.setPort(smtpPort(url));
            return url.toString();
        }
        return text;
    };
    for (const Key& key : accountKeys(account)) {
        const IniValue current = files.value(key.group, key.name);
        // A recipient written empty is an empty entry of the list, not the built-in one.
        const QString said =
            current.state == IniValue::State::Set && qstrcmp(key.group, "recipients") == 0
                ? current.text
                : readAs(key, current.text);
        if (files.isLocked(key.name) ||
            (current.state != IniValue::State::Unreadable &&
             keyAccepts(configKey(key.name), current.text) && said == readAs(key, key.value)))
            continue;
        const IniValue machine = files.machineValue(key.group, key.name);
        if (machine.isSet() ? machine.text == key.value : key.value.isEmpty())
            files.user().remove(key.group, key.name);
        else
            files.user().setValue(key.group, key.name, key.value);
    }
}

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
        // password_command, planted by whatever supplied the value. GLib reads a line separator
        // as it is, but an editor or terminal breaks the line there.
        if (std::any_of(key.value.cbegin(), key.value.cend(), [](QChar c) {
                return c.category() == QChar::Other_Control ||
                       c.category() == QChar::Other_Format ||
                       c.category() == QChar::Separator_Line ||
                       c.category() == QChar::Separator_Paragraph;
            }))
            text += u"# %1: refused, its value holds a control character\n"_qs.arg(
                QLatin1String(key.name));
        else if (const ConfigKey& table = configKey(key.name); !keyAccepts(table, key.value))
            text += u"# %1: refused; takes %2\n"_qs.arg(QLatin1String(key.name),
                                                        QLatin1String(table.english));
        else
            // Escaped as the key file has it, so that it reads back as it was found.
            text += u"%1=%2\n"_qs.arg(QLatin1String(key.name),
                                      QString(key.value).replace(u'\\', u"\\\\"_qs));
    }
    return text;
}

QStringList fieldKeys(const QString& field) {
    // The server's address, port and security are one URL and its tls key.
    if (field == u"host" || field == u"port" || field == u"security")
        return {u"url"_qs, u"tls"_qs};
    QStringList keys;
    for (const ConfigKey& key : configKeys()) {
        if (key.field && field == QLatin1String(key.field))
            keys += QLatin1String(key.name);
    }
    return keys;
}

QMap<QString, QString> accountProblems(const Account& a, const ConfigFiles& files) {
    // The account is checked as the program will read it once saved: the keys the dialog writes
    // over the rest of the files, the administrator's locked ones winning.
    const QList<Key> written = accountKeys(a);
    QList<KeyProblem> found;
    readMailKeys(
        [&](const ConfigKey& key) {
            if (!files.isLocked(key.name)) {
                for (const Key& own : written) {
                    if (qstrcmp(own.name, key.name) == 0)
                        return IniValue{IniValue::State::Set, own.value, QString()};
                }
            }
            return files.value(key.group, key.name);
        },
        found);
    for (const char* recipient : {"first", "second"}) {
        const ConfigKey& key = configKey(recipient);
        const QString address = recipient == std::string_view("first") ? a.first : a.second;
        if (!isPlainAddress(address))
            found += KeyProblem{&key, address, QString()};
    }
    QMap<QString, QString> problems;
    for (const KeyProblem& problem : std::as_const(found)) {
        // A key the dialog has no field for is the administrator's: it is shown at the method.
        const QString field = QLatin1String(problem.key->field ? problem.key->field : "method");
        const QString& value = problem.value;
        // An address typed with the input method on: the cause is the width, not the address.
        const bool fullWidth = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
            return (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) || c.unicode() == 0x3000;
        });
        if (!problems.contains(field))
            problems.insert(field, fullWidth && problem.key->accepts == isPlainAddress
                                       ? u"半角英数字で入力してください。"_qs
                                       : QString::fromUtf8(problem.key->japanese));
    }
    return problems;
}

void applyProvider(Account& a) {
    const QUrl url(MailConfig::providerUrl(a.provider));
    if (url.isEmpty())
        return;
    a.host = url.host();
    a.port = url.port();
    a.security = url.scheme() == u"smtps" ? Account::Security::Tls : Account::Security::StartTls;
}

void applyFound(Account& a, const FoundServer& found) {
    // Most Microsoft 365 tenants keep SMTP AUTH switched off: their notes go through Graph.
    a.method =
        found.auth == MailConfig::Auth::OAuth2 && found.provider == MailConfig::Provider::Microsoft
            ? Account::Method::Graph
            : Account::Method::Smtp;
    a.host = found.host;
    a.port = found.port;
    a.security = found.implicitTls ? Account::Security::Tls : Account::Security::StartTls;
    a.auth = found.auth;
    a.user = found.auth == MailConfig::Auth::None ? QString() : found.user;
    if (found.auth != MailConfig::Auth::OAuth2)
        return;
    a.provider = found.provider;
    // The administrator's registration stays; a file that names the provider's URLs fills them.
    for (auto [field, value] : {std::pair{&a.authorizeUrl, found.authorizeUrl},
                                {&a.tokenUrl, found.tokenUrl},
                                {&a.scope, found.scope}}) {
        if (!value.isEmpty())
            *field = value;
    }
}

OAuthEndpoints accountEndpoints(const Account& a) {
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
    if (a.method == Account::Method::Graph)
        config.transport = MailConfig::Transport::Graph;
    config.from = a.from;
    config.user = a.user;
    return config.endpoints();
}

QMap<QString, QString> accountHints(const Account& a) {
    QMap<QString, QString> hints;
    if (a.method != Account::Method::Smtp)
        return hints;
    // An administrator may name a file that only the office's computers have; the sign-on
    // reports it if it is missing here.
    if (!a.caFile.isEmpty() && !QFileInfo(a.caFile).isFile())
        hints.insert(u"ca"_qs, u"このコンピューターにこのファイルが見つかりません。"_qs);
    if (a.port == 465 && a.security == Account::Security::StartTls)
        hints.insert(u"security"_qs, u"ポート 465 は普通 SSL/TLS で使います。暗号化を SSL/TLS "
                                     "にするか、ポートを 587 にしてください。"_qs);
    else if (a.port == 587 && a.security == Account::Security::Tls)
        hints.insert(u"security"_qs, u"ポート 587 は普通 STARTTLS で使います。暗号化を STARTTLS "
                                     "にするか、ポートを 465 にしてください。"_qs);
    return hints;
}

SignOnReport testConnection(const Account& account, const QString& password, OAuthTokens& tokens) {
    ConfigFiles files(IniFile::Mode::Lenient);
    writeAccount(account, files);
    QString problem;
    const std::optional<MailConfig> config = readMailConfig(files, problem);
    if (!config)
        return {MailError::LoginFailure, SignOnFault::Settings, problem};
    LoginSecret secret(*config, PasswordPrompt(), password);
    secret.handOver(tokens, false);
    std::unique_ptr<Transport> transport;
    // What a send needs, proved: the sender and the first recipient too.
    const SignOnReport report = signOnWith(
        *config, secret, transport, isPlainAddress(account.first) ? account.first : QString());
    // A provider that rotates refresh tokens has just made the handed one useless.
    if (!tokens.refresh.isEmpty() && !secret.tokens().refresh.isEmpty())
        tokens = secret.tokens();
    return report;
}

namespace {

// What a kind of fault means for an office worker, and what to do next.
QString faultText(SignOnFault fault) {
    switch (fault) {
    case SignOnFault::LoginRefused:
        return u"パスワードが違います。ログイン名とパスワードを確かめて、入力し直してください。"_qs;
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
    case SignOnFault::NotPermitted:
        return u"このアカウントには、メールを送る権限がありません。メールの管理者に、ｾｺﾗのアプリ登録で"
               "Microsoft Graph の Mail.Send (共有メールボックスから送るときは Mail.Send.Shared) "
               "のアクセス許可に同意するよう伝えてください。"_qs;
    case SignOnFault::Refused:
        return u"サーバーに断られました。下のサーバーの返答をメールの管理者に見せてください。"_qs;
    case SignOnFault::Helper:
        return u"パスワードを出力するコマンド、sendmail または保存先のフォルダーを使えません。"
               "この画面をメールの管理者に見せてください。"_qs;
    case SignOnFault::Settings:
        return u"設定に使えない値があります。この画面をメールの管理者に見せてください。"_qs;
    case SignOnFault::SenderRefused: // names the login and the sender: explainResult() says it
    case SignOnFault::ProxyRefused:
        return u"社内のプロキシー サーバーがログインを受け付けませんでした。プロキシーの設定を"
               "メールの管理者に確かめてください。"_qs;
    case SignOnFault::None:
    case SignOnFault::Other:
        break;
    }
    return u"接続できませんでした。しばらくしてからもう一度試してください。続くときは、この画面を"
           "メールの管理者に見せてください。"_qs;
}

} // namespace

QString explainResult(const SignOnReport& report, const Account& account) {
    // Graph proves the sign-in; the permission to send is Graph's to say at the first note.
    if (report.number == MailError::Success && account.method == Account::Method::Graph)
        return u"Microsoft 365 にサインインして接続できることを確かめました。OK を押すと保存します。"_qs;
    if (report.number == MailError::Success)
        return (account.auth == MailConfig::Auth::None ? u"接続に成功し、"_qs
                                                       : u"接続とログインに成功し、"_qs) +
               u"差出人アドレスから送信できることを確かめました。OK を押すと保存します。"_qs;
    const QString what =
        report.fault == SignOnFault::SenderRefused
            ? u"ログイン名 %1 では差出人アドレス %2 から送信できません。ログイン名を確かめて"
              "ください。"_qs.arg(account.login(), account.from)
            : faultText(report.fault);
    // The detail is the program's own English, with a file or key name, except where it quotes
    // the server's refusal: only that is shown, for the administrator; the rest is on the
    // failure line.
    switch (report.fault) {
    case SignOnFault::LoginRefused:
    case SignOnFault::SenderRefused:
    case SignOnFault::NotPermitted:
    case SignOnFault::Refused:
        return what + u"\nサーバーの返答: "_qs + serverReply(report.detail);
    default:
        return what;
    }
}

QString halfWidthAddress(const QString& typed) {
    const QString half = typed.normalized(QString::NormalizationForm_KC).trimmed();
    return isPlainAddress(half) ? half : typed;
}
