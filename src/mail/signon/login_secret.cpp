#include "mail/signon/login_secret.h"

#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "mail/roads/helper_process.h"
#include "mail/signon/password_store.h"
#include "mail/signon/prompts.h"

#include <QProcess>
#include <QUrl>

namespace {

// A command's own words for why it failed: the first line it wrote to standard error, bounded.
QString firstErrorLine(const QByteArray& errors) {
    const qsizetype end = errors.indexOf('\n');
    const QByteArray line = (end < 0 ? errors : errors.left(end)).trimmed().left(200);
    return line.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(line);
}

// The first line a configured password command prints, run without a shell, by `end`. An empty
// line is the command's failure: it is never sent to the server as a password.
qint32 passwordFromCommand(const MailConfig& config, Deadline end, QString& password,
                           QString& problem) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const HelperRun run = runHelper(QProcess::splitCommand(config.passwordCommand), {},
                                    int(std::max<qint64>(left.count(), 0)), HelperOutput::Answer);
    // The first line without its end, LF or CR LF.
    const qsizetype lineEnd = run.output.indexOf('\n');
    QByteArray line = lineEnd < 0 ? run.output : run.output.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    QString reason;
    switch (run.end) {
    case HelperRun::End::Exited:
        if (run.exitCode != 0)
            reason = QStringLiteral("exited with status %1").arg(run.exitCode);
        else if (line.isEmpty())
            reason = QStringLiteral("printed no password or token");
        break;
    case HelperRun::End::FailedToStart:
        reason = run.startError;
        break;
    case HelperRun::End::Crashed:
        reason = QStringLiteral("crashed");
        break;
    case HelperRun::End::TimedOut:
        reason = QStringLiteral("did not finish within %1 s").arg(config.timeoutSeconds);
        break;
    case HelperRun::End::OutputTooLong:
        reason = QStringLiteral("printed more than a password or token can be");
        break;
    }
    if (!reason.isEmpty()) {
        problem = QStringLiteral("the password command %1%2 (%3)")
                      .arg(reason, firstErrorLine(run.errors), config.keyPlace("password_command"));
        reportMailFailure(QStringLiteral("sign-on"), problem);
        return MailError::LoginFailure;
    }
    password = QString::fromLocal8Bit(line);
    // A token goes into a request's header: anything but a token's characters could add one.
    if (config.auth == MailConfig::Auth::OAuth2 && !isBearerToken(password)) {
        password.clear();
        problem = QStringLiteral("the password command printed no RFC 6750 access token "
                                 "(letters, digits and -._~+/ only) (%1)")
                      .arg(config.keyPlace("password_command"));
        reportMailFailure(QStringLiteral("sign-on"), problem);
        return MailError::LoginFailure;
    }
    return MailError::Success;
}

} // namespace

LoginSecret::LoginSecret(const MailConfig& config, PasswordPrompt prompt, const QString& typed)
    : m_config(config), m_prompt(std::move(prompt)), m_value(typed) {}

qint32 LoginSecret::obtain(Deadline end) {
    const bool logsIn = m_config.transport == MailConfig::Transport::Smtp ||
                        m_config.transport == MailConfig::Transport::Graph;
    if (!logsIn || m_config.auth == MailConfig::Auth::None)
        return MailError::Success;
    if (m_config.signsIn())
        return obtainToken(end);
    if (!m_config.passwordCommand.isEmpty()) {
        m_fromCommand = true;
        return runCommand(end);
    }
    QString problem;
    // A password typed into the set-up is used as it is; the set-up keeps it if asked to, and
    // one it kept is the saved password from then on.
    if (!m_value.isEmpty()) {
        QString saved;
        const PasswordStore::Status status =
            PasswordStore::read(m_config.url, m_config.user, saved, problem);
        m_canRemember = status != PasswordStore::Status::Unavailable;
        m_fromKeyring = status == PasswordStore::Status::Found && saved == m_value;
        return MailError::Success;
    }
    switch (PasswordStore::read(m_config.url, m_config.user, m_value, problem)) {
    case PasswordStore::Status::Found:
        m_fromKeyring = m_canRemember = true;
        return MailError::Success;
    case PasswordStore::Status::NotFound:
        m_canRemember = true;
        break;
    case PasswordStore::Status::Unavailable:
        break;
    }
    const QString host = QUrl(m_config.url).host();
    if (m_formerHost.isEmpty() || m_formerHost == host)
        // Saving is what most want where a keyring is there; the box starts ticked.
        return ask({m_config.url, m_config.user, QString(), QString(), m_canRemember, m_canRemember,
                    problem});
    return ask({m_config.url, m_config.user,
                QStringLiteral("送信サーバーが %1 から %2 に変わりました。%2 のパスワードを入力"
                               "してください。")
                    .arg(m_formerHost, host),
                QString(), m_canRemember, m_canRemember, problem});
}

qint32 LoginSecret::runCommand(Deadline end) {
    // The command may wait on a keyring or fetch a token; the window keeps painting meanwhile.
    return runOffThread(
        [this, end] { return passwordFromCommand(m_config, end, m_value, m_problem); });
}

qint32 LoginSecret::obtainToken(Deadline end) {
    if (!m_tokens.access.isEmpty()) {
        take(m_tokens);
        return MailError::Success;
    }
    return renewWithKept(end);
}

void LoginSecret::handOver(const OAuthTokens& tokens, bool saved) {
    m_tokens = tokens;
    m_unsaved = !saved && !tokens.refresh.isEmpty();
}

bool LoginSecret::keyringDiffers() const {
    const bool logsIn = m_config.transport == MailConfig::Transport::Smtp ||
                        m_config.transport == MailConfig::Transport::Graph;
    if (!logsIn || m_config.auth == MailConfig::Auth::None || m_fromCommand || m_unsaved)
        return false;
    QString saved, problem;
    if (m_config.signsIn()) {
        switch (PasswordStore::read(signInPlace(m_config.endpoints()), m_config.user, saved,
                                    problem, PasswordStore::Kind::RefreshToken)) {
        case PasswordStore::Status::Found:
            return saved != m_tokens.refresh;
        case PasswordStore::Status::NotFound:
            return m_tokenKept;
        case PasswordStore::Status::Unavailable:
            return false;
        }
    }
    switch (PasswordStore::read(m_config.url, m_config.user, saved, problem)) {
    case PasswordStore::Status::Found:
        return saved != m_value;
    case PasswordStore::Status::NotFound:
        return m_fromKeyring;
    case PasswordStore::Status::Unavailable:
        break;
    }
    return false;
}

qint32 LoginSecret::renewWithKept(Deadline end) {
    // The set-up's own sign-in is tested as it is, not one the keyring held before it.
    if (m_unsaved)
        return renew(m_tokens.refresh, end);
    // The keyring holds the sign-in every Sekora process shares: another one may have rotated
    // its refresh token since, or signed out.
    QString saved, problem;
    const PasswordStore::Status kept =
        PasswordStore::read(signInPlace(m_config.endpoints()), m_config.user, saved, problem,
                            PasswordStore::Kind::RefreshToken);
    m_canRemember = kept != PasswordStore::Status::Unavailable;
    if (kept == PasswordStore::Status::Found) {
        m_tokenKept = true;
        return renew(saved, end);
    }
    if (kept == PasswordStore::Status::NotFound && std::exchange(m_tokenKept, false)) {
        m_tokens = {};
        return signIn(QStringLiteral("ｾｺﾗ メール設定でサインアウトされました。もう一度"
                                     "サインインしてください。"));
    }
    return m_tokens.refresh.isEmpty() ? signIn(QString()) : renew(m_tokens.refresh, end);
}

qint32 LoginSecret::renewIfDue(Deadline end, bool& renewed) {
    renewed = false;
    // A minute's margin covers the exchange that follows.
    if (!m_config.signsIn() || m_tokens.refresh.isEmpty() || !m_tokens.expiry.isValid() ||
        QDateTime::currentDateTimeUtc().secsTo(m_tokens.expiry) > 60)
        return MailError::Success;
    const QString before = m_value;
    const qint32 number = renewWithKept(end);
    renewed = m_value != before;
    return number;
}

qint32 LoginSecret::renew(const QString& refreshToken, Deadline end) {
    const OAuthOutcome outcome = refreshTokens(m_config.endpoints(), refreshToken, end);
    switch (outcome.kind) {
    case OAuthOutcome::Kind::Granted:
        take(outcome.tokens);
        return MailError::Success;
    case OAuthOutcome::Kind::Refused:
        // Revoked, expired, or the password changed: only a new sign-in helps, and the saved
        // one is of no more use.
        tokenFailure(outcome, QStringLiteral("the provider refused the saved sign-in"));
        if (!m_unsaved)
            PasswordStore::forget(signInPlace(m_config.endpoints()), m_config.user,
                                  PasswordStore::Kind::RefreshToken);
        m_tokens = {};
        m_tokenKept = false;
        return signIn(QStringLiteral("サインインの有効期限が切れたか、取り消されました。もう一度"
                                     "サインインしてください。"));
    default:
        return tokenFailure(outcome, QStringLiteral("the token request failed"));
    }
}

qint32 LoginSecret::signIn(const QString& reason) {
    if (!m_signIn) {
        m_problem = QStringLiteral("not signed in at the OAuth 2.0 provider; sign in with "
                                   "sekora-settings (%1)")
                        .arg(m_config.keyPlace("auth"));
        reportMailFailure(QStringLiteral("sign-on"), m_problem);
        return MailError::LoginFailure;
    }
    const OAuthOutcome outcome = m_signIn({m_config.endpoints(), m_config.user, reason});
    if (outcome.kind != OAuthOutcome::Kind::Granted)
        return tokenFailure(outcome, QStringLiteral("the sign-in failed"));
    take(outcome.tokens);
    return MailError::Success;
}

void LoginSecret::take(const OAuthTokens& tokens) {
    const bool rotated = tokens.refresh != m_tokens.refresh;
    m_tokens = tokens;
    m_value = tokens.access;
    // A provider that rotates refresh tokens has just made the saved one useless: the new one is
    // saved before anything else, or another Sekora process would use the old one, which such a
    // provider takes for a stolen token.
    if (!rotated || !m_canRemember || m_unsaved || tokens.refresh.isEmpty())
        return;
    QString problem;
    if (PasswordStore::write(signInPlace(m_config.endpoints()), m_config.user, tokens.refresh,
                             problem, PasswordStore::Kind::RefreshToken))
        m_tokenKept = true;
    else
        reportMailFailure(
            QStringLiteral("sign-on"),
            QStringLiteral("the sign-in could not be kept in the keyring: %1").arg(problem));
}

qint32 LoginSecret::tokenFailure(const OAuthOutcome& outcome, const QString& what) {
    m_problem =
        QStringLiteral("%1 (%2): %3%4")
            .arg(what, m_config.endpoints().token.host(), outcome.error,
                 outcome.description.isEmpty() ? QString()
                                               : QStringLiteral(": ") + outcome.description);
    reportMailFailure(QStringLiteral("sign-on"), m_problem);
    m_fault = outcome.kind == OAuthOutcome::Kind::ProxyRefused ? SignOnFault::ProxyRefused
                                                               : SignOnFault::Helper;
    switch (outcome.kind) {
    case OAuthOutcome::Kind::Cancelled:
        return MailError::UserAbort;
    case OAuthOutcome::Kind::Unreachable:
    case OAuthOutcome::Kind::ProxyRefused:
        return MailError::NetworkFailure;
    case OAuthOutcome::Kind::Granted:
    case OAuthOutcome::Kind::Failed:
        return MailError::Failure;
    case OAuthOutcome::Kind::Refused:
    case OAuthOutcome::Kind::Denied:
    case OAuthOutcome::Kind::WrongAccount:
        break;
    }
    return MailError::LoginFailure;
}

bool LoginSecret::retryAfterRefusal(const QString& reply, qint32& number) {
    if (m_fromCommand || m_config.signsIn()) {
        if (std::exchange(m_retried, true))
            return false;
        const Deadline end = deadlineFor(m_config);
        number = m_fromCommand ? runCommand(end) : renewWithKept(end);
        return number == MailError::Success;
    }
    // A password saved since, by the set-up or another Sekora window.
    if (!std::exchange(m_retried, true)) {
        QString saved, problem;
        if (PasswordStore::read(m_config.url, m_config.user, saved, problem) ==
                PasswordStore::Status::Found &&
            saved != m_value) {
            m_value = saved;
            m_fromKeyring = true;
            number = MailError::Success;
            return true;
        }
    }
    if (!m_prompt)
        return false;
    number = askAfterRefusal(reply);
    return number == MailError::Success;
}

qint32 LoginSecret::askAfterRefusal(const QString& reply) {
    const bool wasKept = std::exchange(m_fromKeyring, false);
    if (wasKept)
        PasswordStore::forget(m_config.url, m_config.user);
    return ask({m_config.url, m_config.user,
                wasKept ? QStringLiteral("保存されていたパスワードはサーバーに拒否されました。"
                                         "パスワードを入力してください。")
                        : QStringLiteral("パスワードが違います。サーバーに拒否されました。"
                                         "入力し直してください。"),
                reply, m_canRemember, m_remember || wasKept, QString()});
}

void LoginSecret::keepIfAsked(std::function<void(const QString&)> failed) {
    if (!std::exchange(m_remember, false))
        return;
    // Kept from now on: a refusal forgets it again.
    m_fromKeyring = true;
    PasswordStore::writeInBackground(
        m_config.url, m_config.user, m_value, [failed = std::move(failed)](const QString& problem) {
            reportMailFailure(QStringLiteral("sign-on"),
                              QStringLiteral("the password could not be kept in "
                                             "the keyring: %1")
                                  .arg(problem));
            if (failed)
                failed(problem);
        });
}

qint32 LoginSecret::ask(PasswordRequest request) {
    if (!m_prompt) {
        m_problem = QStringLiteral("no password kept, no password command and no way to ask (%1)")
                        .arg(m_config.keyPlace("password_command"));
        reportMailFailure(QStringLiteral("sign-on"), m_problem);
        return MailError::LoginFailure;
    }
    // The keyring's reason is English and may name a file: the prompt says in Japanese only
    // that the password cannot be kept, and the failure line says why.
    if (!request.canRemember && !request.whyNotRemember.isEmpty())
        reportMailFailure(
            QStringLiteral("sign-on"),
            QStringLiteral("the keyring cannot keep the password: %1").arg(request.whyNotRemember));
    const std::optional<PasswordAnswer> answer = m_prompt(request);
    if (!answer) {
        m_problem = QStringLiteral("logon cancelled");
        reportMailFailure(QStringLiteral("sign-on"), m_problem);
        return MailError::UserAbort;
    }
    m_value = answer->password;
    m_remember = request.canRemember && answer->remember;
    return MailError::Success;
}
