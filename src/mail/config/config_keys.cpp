/*
 * Holds the one table of configuration keys and the functions that find a key, decide whether it
 * applies to an account, check a value against it and phrase a refusal. Each entry pairs either a
 * list of choice words or an accepts predicate with the set-up field and the English and Japanese
 * texts. configKey finds an entry by name, keyApplies tests its Applies against an AccountShape,
 * and choiceIndex and keyAccepts check a value. KeyProblem::line turns a refusal into one bounded
 * line, hiding any value that mayHoldSecret flags.
 */
#include "mail/config/config_keys.h"

#include "mail/config/address.h"
#include "mail/config/config.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>
#include <cstring>

namespace {

bool isSmtpUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // A login in the URL would be shown wherever the URL is, failure lines included; libcurl
    // takes a path as the EHLO name, and would send a query or fragment along with it.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"smtp" || url.scheme() == u"smtps") && url.userInfo().isEmpty() &&
           url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool isServerUrl(const QString& text) {
    // Graph's paths are appended to its address: a query or fragment would swallow them, and a
    // login would be shown in every failure line.
    const QUrl url(text, QUrl::StrictMode);
    return isSmtpUrl(text) || (isSecureEndpoint(url) && url.userInfo().isEmpty() &&
                               !url.hasQuery() && !url.hasFragment());
}

bool isProxy(const QString& text) {
    // "none" turns the proxy off; any other value must be a URL that isUsableProxy takes.
    // keyAccepts takes an empty value before this is ever called.
    return text == u"none" || isUsableProxy(QUrl(text, QUrl::StrictMode));
}

bool isSeconds(const QString& text) {
    bool number = false;
    // toInt fails on fractions and on numbers too large for an int, so "2.5" and "99999999999" are
    // both refused, as is 0.
    const int seconds = text.toInt(&number);
    return number && seconds >= 1 && seconds <= 3600;
}

bool isTenant(const QString& text) {
    // The tenant becomes part of a URL path.
    static const QRegularExpression name(QStringLiteral(R"(\A[A-Za-z0-9.-]+\z)"));
    return name.match(text).hasMatch();
}

bool isEndpoint(const QString& text) {
    // A login in the address would be shown wherever the address is.
    const QUrl url(text, QUrl::StrictMode);
    return isSecureEndpoint(url) && url.userInfo().isEmpty();
}

bool isCommand(const QString& text) {
    // A text of blanks or empty quotes splits into no words and is refused.
    return !QProcess::splitCommand(text).isEmpty();
}

// The sentences that recur: an address, an https address, and a key only the administrator sets.
#define ADDRESS_JA(example) "メール アドレスを 1 つ入力してください (例: " example ")。"
#define HTTPS_EN "an https:// URL without a login (http:// only to this machine)"
#define HTTPS_JA "https:// で始まるアドレスを入力してください。"
#define ADMIN_JA "メールの管理者が設定する項目です。この画面をメールの管理者に見せてください。"

// Fields in order: group, name, applies, fallback, choices, accepts, set-up field, English,
// Japanese. Every key with choices has a null accepts, because keyAccepts checks the choices
// first. The order of the words in a choices string is the order that AccountShape and keyApplies
// count in, so reordering them changes which keys apply.
const ConfigKey kKeys[] = {
    // A site build carries its own superiors, for a machine no file names them on.
    {"recipients", "first", Applies::Always, SEKORA_RECIPIENT_FIRST, nullptr, isPlainAddress,
     "first", "a single plain address: the department head, first in the list",
     ADDRESS_JA("bucho@example.co.jp")},
    {"recipients", "second", Applies::Always, SEKORA_RECIPIENT_SECOND, nullptr, isPlainAddress,
     "second", "a single plain address: the section head, second in the list",
     ADDRESS_JA("kacho@example.co.jp")},
    {"mail", "transport", Applies::Always, "", "smtp|sendmail|maildir|graph", nullptr, "method",
     "smtp, sendmail, maildir or graph", "送信方法を選んでください。"},
    {"mail", "url", Applies::Server, "", nullptr, isServerUrl, "host",
     "smtp://host:port (STARTTLS) or smtps://host:port (TLS), without a login, path or query; "
     "required for transport=smtp; for transport=graph the https:// address of Microsoft Graph "
     "without a login, query or fragment (default https://graph.microsoft.com/v1.0)",
     "サーバー名を入力してください (例: mail.example.co.jp)。"},
    {"mail", "from", Applies::Always, "", nullptr, isPlainAddress, "from",
     "the sender: a single plain address, without a display name",
     ADDRESS_JA("uketsuke@example.co.jp")},
    {"mail", "auth", Applies::Server, "", "none|password|oauth2", nullptr, "auth",
     "none, password or oauth2 (empty: password when user is set, else none)",
     "ログイン方法を選んでください。"},
    {"mail", "user", Applies::Server, "", nullptr, nullptr, "user",
     "the login name (empty: the sender address, when auth asks for a login)",
     "ログイン名を入力してください。"},
    {"mail", "password_command", Applies::Server, "", nullptr, isCommand, "command",
     "a command that prints the password (or access token) on its first line; words split at "
     "blanks, double quotes group them, no shell",
     "パスワードを出力するコマンドを入力するか、空にしてください。"},
    {"mail", "tls", Applies::Smtp, "required", "required|none", nullptr, "security",
     "required, or none: for plain smtp:// only, and with a login only to this machine",
     "暗号化なしは、ログインしないサーバーか、このコンピューターのサーバー (localhost) にだけ"
     "使えます。STARTTLS か SSL/TLS を選んでください。"},
    {"mail", "ca_file", Applies::Server, "", nullptr, nullptr, "ca",
     "a PEM file with the office's own certificate authority",
     "社内の認証局の証明書ファイルを入力してください。"},
    {"mail", "timeout", Applies::Always, "30", nullptr, isSeconds, "timeout",
     "a whole number of seconds from 1 to 3600", "1 から 3600 までの秒数を入力してください。"},
    {"mail", "ehlo_name", Applies::Smtp, "", nullptr, isEhloName, "ehlo",
     "a domain name with a dot, or an address literal such as [192.0.2.10]",
     "ドメイン名 (例: pc01.example.co.jp) か、[192.0.2.10] のような IP アドレスを入力して"
     "ください。"},
    {"mail", "sendmail", Applies::Sendmail, "/usr/sbin/sendmail", nullptr, isCommand, nullptr,
     "the sendmail program and its words, for transport=sendmail", ADMIN_JA},
    {"mail", "maildir", Applies::Maildir, "", nullptr, nullptr, nullptr,
     "the Maildir folder notes are saved in; required for transport=maildir", ADMIN_JA},
    {"mail", "oauth_provider", Applies::OAuth, "microsoft", "microsoft|google|custom", nullptr,
     "provider", "microsoft, google or custom", "サービスを選んでください。"},
    {"mail", "oauth_client_id", Applies::SignIn, "", nullptr, nullptr, "clientId",
     "the office's client ID at its provider; required for auth=oauth2 without "
     "password_command",
     "クライアント ID がないため、サインインできません。" ADMIN_JA},
    {"mail", "oauth_client_secret", Applies::OAuth, "", nullptr, nullptr, "clientSecret",
     "the client secret Google issues to desktop apps (not a secret there)",
     "クライアント シークレットを入力してください。"},
    {"mail", "oauth_tenant", Applies::SignInMicrosoft, "organizations", nullptr, isTenant, "tenant",
     "the Microsoft 365 tenant's domain or ID", "テナントのドメイン名か ID を入力してください。"},
    {"mail", "oauth_authorize_url", Applies::SignInCustom, "", nullptr, isEndpoint, "authorizeUrl",
     HTTPS_EN "; required for oauth_provider=custom", HTTPS_JA},
    {"mail", "oauth_token_url", Applies::SignInCustom, "", nullptr, isEndpoint, "tokenUrl",
     HTTPS_EN "; required for oauth_provider=custom", HTTPS_JA},
    {"mail", "oauth_scope", Applies::SignInCustom, "", nullptr, nullptr, "scope",
     "the scopes to ask for, separated by blanks; required for oauth_provider=custom",
     "プロバイダーの説明にあるスコープを入力してください。"},
    {"mail", "oauth_revocation_url", Applies::SignInCustom, "", nullptr, isEndpoint, nullptr,
     HTTPS_EN ", where a sign-out revokes the sign-in (custom only; optional)", ADMIN_JA},
    {"mail", "proxy", Applies::Always, "", nullptr, isProxy, nullptr,
     "the HTTPS proxy for the sign-in, Graph and the look-up, http://[user:password@]host:port "
     "(empty: https_proxy and no_proxy from the environment; none: no proxy); never for SMTP",
     ADMIN_JA},
    {"mail", "locked", Applies::Always, "", nullptr, nullptr, nullptr,
     "machine-wide only: key names separated by commas or blanks, or true for every key", ADMIN_JA},
};

} // namespace

std::span<const ConfigKey> configKeys() {
    // The span covers the whole array, whose size is fixed at compile time.
    return kKeys;
}

const ConfigKey& configKey(const char* name) {
    // Matches the name alone, not the group; each name appears once in the table.
    for (const ConfigKey& key : kKeys) {
        if (std::strcmp(key.name, name) == 0)
            return key;
    }
    qFatal("no configuration key %s", name);
    // abort after qFatal leaves no path that falls off the end without returning a key.
    std::abort();
}

bool keyApplies(const ConfigKey& key, const AccountShape& shape) {
    // These local enums mirror the positions of the words in the choices of transport, auth and
    // oauth_provider; of the auth words only oauth2, at position 2, is needed.
    enum { Smtp, Sendmail, Maildir, Graph };
    enum { OAuth2 = 2 };
    enum { Microsoft, Google, Custom };
    // Graph counts as a server. For example, {transport 3, auth 2, helper false, provider 0} makes
    // server, oauth and signIn true, so oauth_tenant (SignInMicrosoft) applies while tls (Smtp)
    // does not.
    const bool server = shape.transport == Smtp || shape.transport == Graph;
    const bool oauth = server && shape.auth == OAuth2;
    const bool signIn = oauth && !shape.helper;
    switch (key.applies) {
    case Applies::Always:
        return true;
    case Applies::Sendmail:
        return shape.transport == Sendmail;
    case Applies::Maildir:
        return shape.transport == Maildir;
    case Applies::Server:
        return server;
    case Applies::Smtp:
        return shape.transport == Smtp;
    case Applies::OAuth:
        return oauth;
    case Applies::SignIn:
        return signIn;
    case Applies::SignInMicrosoft:
        return signIn && shape.provider == Microsoft;
    case Applies::SignInCustom:
        return signIn && shape.provider == Custom;
    }
    // Reached only for a value outside the enum.
    return false;
}

int choiceIndex(const ConfigKey& key, const QString& text) {
    if (!key.choices)
        return -1;
    // An empty text stands for the fallback. For transport the fallback is "", so an empty text
    // gives -1; for tls it gives 0 (required), and for oauth_provider it gives 0 (microsoft).
    const QString word = text.isEmpty() ? QLatin1String(key.fallback) : text;
    return QString::fromLatin1(key.choices).split(u'|').indexOf(word);
}

bool keyAccepts(const ConfigKey& key, const QString& text) {
    // An empty text is taken for every key, before any choice or check. A choice must match one of
    // the words exactly, case included, so "SMTP" is refused.
    if (text.isEmpty())
        return true;
    if (key.choices)
        return choiceIndex(key, text) >= 0;
    return text.isEmpty() || !key.accepts || key.accepts(text);
}

bool mayHoldSecret(const ConfigKey& key, const QString& value) {
    static const QRegularExpression urlWithLogin(
        QStringLiteral(R"(\A\s*[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*@)"));
    return qstrcmp(key.name, "proxy") == 0 || qstrcmp(key.name, "password_command") == 0 ||
           urlWithLogin.match(value).hasMatch();
}

QString KeyProblem::line(const QString& file) const {
    // A refused value is shown so that its writer recognizes it, never whole: it may be a
    // 64 KiB mistake, or hold a password (a proxy's, a command's argument, a URL's login).
    constexpr qsizetype kShown = 40;
    const QString place =
        QStringLiteral("%1 [%2] %3").arg(file, QLatin1String(key->group), QLatin1String(key->name));
    // proxy and password_command count as secret whatever their value, even when it is empty.
    const bool secret = mayHoldSecret(*key, value);
    // A reason means the value could not be read at all. For a value that may hold a password the
    // reason is replaced by a fixed phrase; otherwise it is cut to kShown * 4 = 160 characters.
    if (!reason.isEmpty())
        return QStringLiteral("%1: cannot be read: %2")
            .arg(place, secret && !value.isEmpty() ? u"not UTF-8, or a broken escape"_qs
                                                   : reason.left(kShown * 4));
    // Of a value that is not secret, at most 40 characters are shown: a 50-character value appears
    // as its first 40 and an ellipsis. "empty" remains only for an empty value that mayHoldSecret
    // does not flag.
    QString shown = u"empty"_qs;
    if (secret)
        shown = u"refused (not shown: it may hold a password)"_qs;
    else if (!value.isEmpty())
        shown =
            u"'%1' refused"_qs.arg(value.size() <= kShown ? value : value.left(kShown) + u"…"_qs);
    return QStringLiteral("%1: %2; takes %3").arg(place, shown, QLatin1String(key->english));
}
