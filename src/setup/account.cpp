#include "setup/account.h"

#include "mail/ini_file.h"
#include "mail/login_secret.h"
#include "mail/mail_error.h"
#include "mail/message.h"

#include <QUrl>

namespace {

const QString kNotAnAddress =
    QStringLiteral("1 つのメール アドレスを入力してください (例: uketsuke@example.co.jp)");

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
    const QString scheme = a.security == Account::Security::Tls ? u"smtps"_qs : u"smtp"_qs;
    return u"%1://%2:%3"_qs.arg(scheme, a.host).arg(a.port);
}

Account readAccount(const IniFile& ini) {
    const auto text = [&ini](const char* group, const char* key) {
        return ini.value(group, key).value_or(QString());
    };
    Account a;
    const QString transport = text("mail", "transport");
    a.method = transport == u"sendmail"  ? Account::Method::Sendmail
               : transport == u"maildir" ? Account::Method::Maildir
                                         : Account::Method::Smtp;
    const QUrl url(text("mail", "url"));
    a.security = url.scheme() == u"smtps"         ? Account::Security::Tls
                 : text("mail", "tls") == u"none" ? Account::Security::None
                                                  : Account::Security::StartTls;
    a.host = url.host();
    // The port the program connects to today, not the one a new account would get.
    a.port = url.isEmpty() ? defaultPort(a.security) : smtpPort(url);
    a.user = text("mail", "user");
    const QString auth = text("mail", "auth");
    a.auth = auth == u"oauth2" ? MailConfig::Auth::OAuth2
             : auth == u"none" || (auth.isEmpty() && a.user.isEmpty() && !a.host.isEmpty())
                 ? MailConfig::Auth::None
                 : MailConfig::Auth::Password;
    a.command = text("mail", "password_command");
    a.from = text("mail", "from");
    a.first = text("recipients", "first");
    a.second = text("recipients", "second");
    return a;
}

void writeAccount(const Account& a, IniFile& ini) {
    static const char* const kMethods[] = {"smtp", "sendmail", "maildir"};
    static const char* const kAuth[] = {"none", "password", "oauth2"};
    ini.setValue("mail", "transport", QLatin1String(kMethods[int(a.method)]));
    if (a.method == Account::Method::Smtp) {
        ini.setValue("mail", "url", accountUrl(a));
        ini.setValue("mail", "tls",
                     a.security == Account::Security::None ? u"none"_qs : u"required"_qs);
        ini.setValue("mail", "auth", QLatin1String(kAuth[int(a.auth)]));
        ini.setValue("mail", "user", a.auth == MailConfig::Auth::None ? QString() : a.user);
        ini.setValue("mail", "password_command", a.command);
    }
    ini.setValue("mail", "from", a.from);
    ini.setValue("recipients", "first", a.first);
    ini.setValue("recipients", "second", a.second);
}

QMap<QString, QString> accountProblems(const Account& a) {
    QMap<QString, QString> problems;
    if (!isPlainAddress(a.from))
        problems.insert(u"from"_qs, kNotAnAddress);
    if (!isPlainAddress(a.first))
        problems.insert(u"first"_qs, kNotAnAddress);
    if (!isPlainAddress(a.second))
        problems.insert(u"second"_qs, kNotAnAddress);
    if (a.method != Account::Method::Smtp)
        return problems;
    QUrl url;
    url.setHost(a.host, QUrl::StrictMode);
    if (a.host.isEmpty() || !url.isValid() || url.host().isEmpty())
        problems.insert(u"host"_qs, u"サーバー名 (例: mail.example.co.jp) を入力してください"_qs);
    if (a.port < 1 || a.port > 65535)
        problems.insert(u"port"_qs, u"1 から 65535 までの番号を入力してください"_qs);
    if (a.security == Account::Security::None && !isLoopbackHost(a.host))
        problems.insert(
            u"security"_qs,
            u"暗号化なしは、このコンピューターのサーバー (localhost) にだけ使えます"_qs);
    if (a.auth != MailConfig::Auth::None && a.user.isEmpty())
        problems.insert(u"user"_qs, u"ログイン名を入力してください"_qs);
    if (a.auth == MailConfig::Auth::OAuth2 && a.command.isEmpty())
        problems.insert(u"command"_qs, u"アクセス トークンを出力するコマンドを入力してください"_qs);
    return problems;
}

ConnectionResult testConnection(const IniFile& ini, const QString& file, const QString& password) {
    QString problem;
    const std::optional<MailConfig> config = readMailConfig(ini, file, problem);
    if (!config)
        return {MailError::LoginFailure, problem};
    LoginSecret secret(*config, PasswordPrompt(), password);
    if (const qint32 number = secret.obtain())
        return {number, u"パスワードもトークンも得られませんでした (取得コマンドかキーリング)"_qs};
    const std::unique_ptr<Transport> transport = makeTransport(*config, secret.value());
    const qint32 number = runOffThread([&] { return transport->signOn(); });
    return {number, transport->signOnProblem()};
}
