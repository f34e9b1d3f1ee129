#include "mail/mail_session.h"

#include "mail/login_secret.h"
#include "mail/mail_error.h"

#include <limits>

namespace {

qint32 nextSessionId() {
    static qint32 last = 0;
    last = last == std::numeric_limits<qint32>::max() ? 1 : last + 1;
    return last;
}

} // namespace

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
        m_transport.reset();
        m_sessionId = 0;
        return MailError::Success;
    default:
        return MailError::NotSupported;
    }
}

qint32 MailSession::signOn() {
    if (m_sessionId != 0)
        return MailError::SessionExists;
    // No configuration at all is a first start: the set-up dialog takes the place of a profile.
    std::optional<QString> typed;
    if (configFilePath().isEmpty() && m_setupPrompt) {
        typed = m_setupPrompt();
        if (!typed) {
            reportMailFailure(QStringLiteral("sign-on"), QStringLiteral("mail set-up cancelled"));
            return MailError::UserAbort;
        }
    }
    QString problem;
    const std::optional<MailConfig> config = loadMailConfig(problem);
    if (!config) {
        reportMailFailure(QStringLiteral("sign-on"), problem);
        return MailError::LoginFailure;
    }
    LoginSecret secret(*config, m_prompt, typed.value_or(QString()));
    qint32 number = secret.obtain();
    std::unique_ptr<Transport> transport;
    while (number == MailError::Success) {
        transport = makeTransport(*config, secret.value());
        number = runOffThread([&] { return transport->signOn(); });
        if (number != MailError::LoginFailure || !secret.askAgainAfterRefusal(number))
            break;
    }
    if (number != MailError::Success)
        return number;
    secret.keepIfAsked();
    m_config = *config;
    m_transport = std::move(transport);
    m_sessionId = nextSessionId();
    return MailError::Success;
}
