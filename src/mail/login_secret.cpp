/*
 * Obtains the secret that the smtp transport logs in with. obtain takes the first source that
 * applies: the password command (run off the window's thread), a value typed beforehand, the
 * desktop keyring, or a prompt. After the server refuses a keyring password, askAgainAfterRefusal
 * forgets it and prompts once. keepIfAsked stores a prompted password only when the prompt offered
 * to keep it and the answer asked for that.
 */
#include "mail/login_secret.h"

#include "mail/helper_process.h"
#include "mail/mail_error.h"
#include "mail/password_store.h"

#include <QProcess>

namespace {

// The first line a configured password command prints, run without a shell.
qint32 passwordFromCommand(const MailConfig& config, QString& password) {
    // The timeout comes from the timeout key (1 to 3600 s), so at most 3,600,000 ms, which fits an
    // int.
    const HelperRun run = runHelper(QProcess::splitCommand(config.passwordCommand), {},
                                    config.timeoutSeconds * 1000, HelperOutput::Answer);
    QString reason;
    // Every ending other than exit status 0 becomes a reason, which is reported once and returned
    // as a login failure.
    switch (run.end) {
    case HelperRun::End::Exited:
        if (run.exitCode != 0)
            reason = QStringLiteral("exited with status %1").arg(run.exitCode);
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
        reportMailFailure(QStringLiteral("sign-on"),
                          QStringLiteral("the password command %1 (%2 [mail] password_command)")
                              .arg(reason, config.file));
        return MailError::LoginFailure;
    }
    // The first line without its end, LF or CR LF.
    const qsizetype end = run.output.indexOf('\n');
    QByteArray line = end < 0 ? run.output : run.output.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    password = QString::fromLocal8Bit(line);
    return MailError::Success;
}

} // namespace

LoginSecret::LoginSecret(const MailConfig& config, PasswordPrompt prompt, const QString& typed)
    : m_config(config), m_prompt(std::move(prompt)), m_value(typed) {}

qint32 LoginSecret::obtain() {
    // Only smtp with a login needs a secret; every other case succeeds at once with no secret.
    if (m_config.transport != MailConfig::Transport::Smtp ||
        m_config.auth == MailConfig::Auth::None)
        return MailError::Success;
    // A password command takes precedence over a typed value and the keyring, and its output is
    // used whether auth is password or oauth2.
    if (!m_config.passwordCommand.isEmpty()) {
        // The command may wait on a keyring or fetch a token; the window keeps painting meanwhile.
        return runOffThread([this] { return passwordFromCommand(m_config, m_value); });
    }
    // A value typed beforehand is used as it is and never counts as coming from the keyring, so a
    // refusal of it is not retried.
    if (!m_value.isEmpty())
        return MailError::Success;
    QString problem;
    switch (PasswordStore::read(m_config.url, m_config.user, m_value, problem)) {
    case PasswordStore::Status::Found:
        m_fromKeyring = true;
        return MailError::Success;
    case PasswordStore::Status::NotFound:
        // Nothing is kept yet, so ask, offering to remember the answer.
        return ask(QString(), true, QString());
    case PasswordStore::Status::Unavailable:
        break;
    }
    // The keyring is unavailable, so ask without offering to remember, passing the keyring's
    // problem along.
    return ask(QString(), false, problem);
}

bool LoginSecret::askAgainAfterRefusal(qint32& number) {
    // Only a keyring password is retried, and only once: the flag is cleared before the prompt, so
    // a second refusal returns false.
    if (!m_fromKeyring)
        return false;
    m_fromKeyring = false;
    PasswordStore::forget(m_config.url, m_config.user);
    number = ask(QStringLiteral("保存されていたパスワードはサーバーに拒否されました。"
                                "パスワードを入力してください。"),
                 true, QString());
    return number == MailError::Success;
}

void LoginSecret::keepIfAsked() {
    QString problem;
    // Writes only when the last answer came from a prompt that offered remembering and was
    // accepted; a failed write is reported and nothing is returned.
    if (m_remember && !PasswordStore::write(m_config.url, m_config.user, m_value, problem))
        reportMailFailure(
            QStringLiteral("sign-on"),
            QStringLiteral("the password could not be kept in the keyring: %1").arg(problem));
}

qint32 LoginSecret::ask(const QString& reason, bool canRemember, const QString& whyNotRemember) {
    // Without a prompt the login fails.
    if (!m_prompt) {
        reportMailFailure(QStringLiteral("sign-on"),
                          QStringLiteral("no password kept, no password command and no way to "
                                         "ask (%1 [mail] password_command)")
                              .arg(m_config.file));
        return MailError::LoginFailure;
    }
    const std::optional<PasswordAnswer> answer =
        m_prompt({m_config.url, m_config.user, reason, canRemember, whyNotRemember});
    // A cancelled prompt gives UserAbort, not LoginFailure.
    if (!answer) {
        reportMailFailure(QStringLiteral("sign-on"), QStringLiteral("logon cancelled"));
        return MailError::UserAbort;
    }
    m_value = answer->password;
    // Remembering needs both the offer and the answer's consent, so a prompt that could not offer
    // it never stores the password.
    m_remember = canRemember && answer->remember;
    return MailError::Success;
}
