/*
 * Signs on to the configured mail system and carries each send through the transport proven at
 * sign-on. signOnWith is the shared sign-on path: obtain the secret, build a transport, sign on
 * off the calling thread, and repeat while the server refuses the login and the secret still has
 * something to offer. MailSession::signOn adds the first-start set-up and the loading of the
 * configuration. Only on success does it keep the secret, the configuration and the transport and
 * take a new identifier. deliver reuses them, renews a token when it is due, retries after a
 * refusal, and signs off when nothing more can be tried.
 */
#include "mail/mail_session.h"

#include "mail/mail_error.h"
#include "mail/report/report.h"
#include "mail/signon/login_secret.h"

#include <QUrl>
#include <limits>

namespace {

FailureCause causeOf(SignOnFault fault) {
    return fault == SignOnFault::ProxyRefused ? FailureCause::ProxyLogin : FailureCause::Other;
}

qint32 nextSessionId() {
    static qint32 last = 0;
    // The counter is shared by every session in the process and skips 0, which means no session:
    // after 2147483647 the next identifier is 1.
    last = last == std::numeric_limits<qint32>::max() ? 1 : last + 1;
    return last;
}

} // namespace

SignOnReport signOnWith(const MailConfig& config, LoginSecret& secret,
                        std::unique_ptr<Transport>& transport, const QString& trialRecipient) {
    SignOnReport report;
    secret.startAttempt();
    Deadline end = deadlineFor(config);
    report.number = secret.obtain(end);
    if (report.number != MailError::Success) {
        report.fault = secret.fault();
        report.detail = secret.problem();
        return report;
    }
    // A password command's time counts against the timeout; the time a user spends typing into
    // the logon dialog does not.
    if (!secret.fromCommand())
        end = deadlineFor(config);
    // Each pass builds a new transport with the current secret. The loop repeats only for a
    // LoginFailure the server reported as a refused login, and only when retryAfterRefusal yields
    // another secret; the deadline is then reset, because asking took the user's time.
    for (;;) {
        transport = makeTransport(config, secret.value());
        transport->setTrialRecipient(trialRecipient);
        report.number = runOffThread([&] { return transport->signOn(end); });
        report.fault = transport->signOnFault();
        report.detail = transport->signOnProblem();
        if (report.number != MailError::LoginFailure || report.fault != SignOnFault::LoginRefused ||
            !secret.retryAfterRefusal(report.detail, report.number)) {
            transport->reportRefusal();
            break;
        }
        end = deadlineFor(config);
    }
    if (report.number == MailError::UserAbort)
        report.detail = secret.problem();
    // A fresh secret that the provider's proxy refused is the proxy's fault, not the server's.
    if (report.number != MailError::Success && secret.fault() == SignOnFault::ProxyRefused &&
        report.fault == SignOnFault::LoginRefused)
        report.fault = SignOnFault::ProxyRefused;
    // A failed sign-on never leaves the caller a transport that has not been proven.
    if (report.number != MailError::Success)
        transport.reset();
    return report;
}

MailSession::MailSession() = default;
MailSession::~MailSession() = default;

qint32 MailSession::setDownLoadMail(bool) {
    return MailError::Success;
}

qint32 MailSession::setAction(qint16 action) {
    switch (action) {
    case SignOn:
        return signOn();
    case SignOff:
        if (m_sessionId == 0)
            return MailError::NoSession;
        // The configuration and m_keptHost outlive the sign-off; the next sign-on passes the host
        // to its new secret.
        m_transport.reset();
        m_secret.reset();
        m_sessionId = 0;
        return MailError::Success;
    default:
        return MailError::NotSupported;
    }
}

qint32 MailSession::signOn() {
    // A second sign-on leaves the live session untouched.
    if (m_sessionId != 0)
        return MailError::SessionExists;
    m_lastCause = FailureCause::Other;
    // No account yet is a first start: the set-up dialog takes the place of a profile.
    std::optional<SetupResult> typed;
    const ConfigFiles files;
    // The set-up dialog only replaces a profile when the files load without problems, name no
    // account, and a prompt is set. Otherwise loading reports what is missing.
    if (files.problems().isEmpty() && !files.hasAccount() && m_setupPrompt) {
        typed = m_setupPrompt();
        if (!typed) {
            reportMailFailure(QStringLiteral("sign-on"), QStringLiteral("mail set-up cancelled"));
            return MailError::UserAbort;
        }
    }
    // The files as they are after the set-up, if it ran.
    QString problem;
    const std::optional<MailConfig> config =
        typed ? loadMailConfig(problem) : loadMailConfig(files, problem);
    if (!config) {
        reportMailFailure(QStringLiteral("sign-on"), problem);
        return MailError::LoginFailure;
    }
    auto secret =
        std::make_unique<LoginSecret>(*config, m_prompt, typed ? typed->password : QString());
    secret->setSignInPrompt(m_signInPrompt);
    secret->setFormerHost(m_keptHost);
    if (typed)
        secret->handOver(typed->tokens, true);
    std::unique_ptr<Transport> transport;
    const SignOnReport report = signOnWith(*config, *secret, transport);
    // Nothing is stored and the identifier stays 0. The fault is mapped so that a refusal by the
    // proxy reports ProxyLogin.
    if (report.number != MailError::Success) {
        m_lastCause = causeOf(report.fault);
        return report.number;
    }
    secret->keepIfAsked(m_passwordNotKept);
    // The host is recorded only when the keyring now holds the password, and is cleared otherwise.
    m_keptHost = secret->isKept() ? QUrl(config->url).host() : QString();
    m_secret = std::move(secret);
    m_config = *config;
    m_transport = std::move(transport);
    m_sessionId = nextSessionId();
    return MailError::Success;
}

bool MailSession::keyringChanged() const {
    return m_secret && m_secret->keyringDiffers();
}

// Expects a signed-on session: m_secret and m_transport are dereferenced unchecked, and the
// messages service calls this only after its session check passes.
qint32 MailSession::deliver(const std::function<qint32(Transport&, Deadline)>& exchange) {
    m_lastCause = FailureCause::Other;
    {
        bool renewed = false;
        if (const qint32 number = m_secret->renewIfDue(deadlineFor(m_config), renewed)) {
            m_lastCause = causeOf(m_secret->fault());
            return number;
        }
        if (renewed)
            m_transport->setSecret(m_secret->value());
    }
    m_secret->startAttempt();
    for (;;) {
        // Starts after any dialog or sign-in window: the user's time is not the server's.
        const Deadline end = deadlineFor(m_config);
        Transport& transport = *m_transport;
        qint32 number = runOffThread([&] { return exchange(transport, end); });
        m_lastCause = causeOf(transport.signOnFault());
        // Any other result, success included, is returned as it is; only a server-refused login
        // gets another try.
        if (number != MailError::LoginFailure ||
            transport.signOnFault() != SignOnFault::LoginRefused)
            return number;
        if (!m_secret->retryAfterRefusal(transport.signOnProblem(), number)) {
            transport.reportRefusal();
            m_lastCause = causeOf(m_secret->fault());
            // Nothing held is of use any more: the next send signs on from the start, with the
            // command, the keyring or the dialog, as at start-up.
            setAction(SignOff);
            return number;
        }
        // The same transport is retried with the new secret and a fresh deadline on the next pass.
        transport.setSecret(m_secret->value());
        m_secret->keepIfAsked(m_passwordNotKept);
    }
}
