#include "mail/mail_session.h"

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
    QString problem;
    const std::optional<MailConfig> config = loadMailConfig(problem);
    if (!config) {
        reportMailFailure(QStringLiteral("sign-on"), problem);
        return MailError::LoginFailure;
    }
    std::unique_ptr<Transport> transport;
    if (const qint32 number = makeTransport(*config, m_prompt, transport))
        return number;
    if (const qint32 number = runOffThread([&] { return transport->signOn(); }))
        return number;
    m_config = *config;
    m_transport = std::move(transport);
    m_sessionId = nextSessionId();
    return MailError::Success;
}
