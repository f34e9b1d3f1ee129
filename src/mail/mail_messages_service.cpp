/*
 * Keeps one compose buffer bound to a session by its identifier and sends it through that session.
 * Each operation runs a chain of checks first (session bound and live, compose buffer selected, a
 * current recipient exists) and returns the first failure's number without changing anything.
 * Recipients, subject and text build up in the buffer. setAction either deletes the current
 * recipient or sends: every address is checked, the message is built once and handed to the
 * session's deliver. Only a successful send empties the buffer; a failed one keeps it for another
 * try.
 */
#include "mail/mail_messages_service.h"

#include "mail/config/address.h"
#include "mail/mail_error.h"
#include "mail/mail_session.h"
#include "mail/report/report.h"
#include "mail/roads/message.h"

qint32 MailMessagesService::setSessionID(qint32 id) {
    m_sessionId = id;
    return MailError::Success;
}

// 0 means never bound. A mismatch catches a session that signed off or signed on again, since each
// sign-on takes a new identifier.
qint32 MailMessagesService::checkSession() const {
    if (m_sessionId == 0)
        return MailError::NoSession;
    if (m_session.SessionID() != m_sessionId)
        return MailError::InvalidSession;
    return MailError::Success;
}

qint32 MailMessagesService::checkCompose() const {
    if (const qint32 number = checkSession())
        return number;
    return m_msgIndex == ComposeBuffer ? MailError::Success : MailError::NotInComposeBuffer;
}

// With an empty list the index is 0, which is not below the size 0, so every recipient operation
// yields AmbiguousRecipient until setRecipIndex creates one.
qint32 MailMessagesService::checkRecipient() const {
    if (const qint32 number = checkCompose())
        return number;
    return m_recipIndex < m_recipients.size() ? MailError::Success : MailError::AmbiguousRecipient;
}

qint32 MailMessagesService::setMsgIndex(qint32 index) {
    if (const qint32 number = checkSession())
        return number;
    m_msgIndex = index;
    return MailError::Success;
}

qint32 MailMessagesService::RecipCount(qint32& count) {
    if (const qint32 number = checkCompose())
        return number;
    count = qint32(m_recipients.size());
    return MailError::Success;
}

qint32 MailMessagesService::setAction(qint16 action) {
    switch (action) {
    case DeleteRecipient:
        return deleteRecipient();
    case Send:
        return send();
    default:
        return MailError::NotSupported;
    }
}

qint32 MailMessagesService::deleteRecipient() {
    if (const qint32 number = checkRecipient())
        return number;
    // Example: three recipients with index 2 leave two and index 1. Deleting the last one gives
    // qMax(0, -1) = 0 on an empty list, which the next check rejects.
    m_recipients.removeAt(m_recipIndex);
    // The current recipient stays on the list's last entry, so repeated deletes empty it.
    m_recipIndex = qMax(0, qMin(m_recipIndex, qint32(m_recipients.size()) - 1));
    return MailError::Success;
}

qint32 MailMessagesService::setRecipIndex(qint32 index) {
    if (const qint32 number = checkCompose())
        return number;
    // With two recipients, index 2 appends a third one (To, empty address) and index 3 is refused.
    // Only one past the end can grow the list.
    if (index < 0 || index > m_recipients.size())
        return MailError::AmbiguousRecipient;
    if (index == m_recipients.size())
        m_recipients.append(Recipient{});
    m_recipIndex = index;
    return MailError::Success;
}

qint32 MailMessagesService::setRecipType(qint16 type) {
    if (const qint32 number = checkRecipient())
        return number;
    // The recipient check runs first, so a missing recipient reports AmbiguousRecipient even when
    // the type is also out of range.
    if (type < 1 || type > 3)
        return MailError::BadRecipType;
    m_recipients[m_recipIndex].type = type;
    return MailError::Success;
}

qint32 MailMessagesService::setRecipDisplayName(const QString& address) {
    if (const qint32 number = checkRecipient())
        return number;
    m_recipients[m_recipIndex].address = address;
    return MailError::Success;
}

qint32 MailMessagesService::setMsgSubject(const QString& subject) {
    if (const qint32 number = checkCompose())
        return number;
    m_subject = subject;
    return MailError::Success;
}

qint32 MailMessagesService::setMsgNoteText(const QString& text) {
    if (const qint32 number = checkCompose())
        return number;
    m_noteText = text;
    return MailError::Success;
}

qint32 MailMessagesService::send() {
    // The text is chosen from which check failed; any other failure means MsgIndex was moved off
    // the compose buffer.
    if (const qint32 number = checkCompose()) {
        QString reason = QStringLiteral("MsgIndex is not the compose buffer");
        if (number == MailError::NoSession)
            reason = QStringLiteral("no signed-on session: the sign-on failed (see its line)");
        else if (number == MailError::InvalidSession)
            reason = QStringLiteral("the session has ended");
        reportMailFailure(QStringLiteral("send"), reason);
        return number;
    }
    if (m_recipients.isEmpty()) {
        reportMailFailure(QStringLiteral("send"), QStringLiteral("no recipient"));
        return MailError::NoRecipients;
    }

    // The sender is the signed-on session's configured address; the three recipient lists are
    // filled below.
    OutgoingMessage message{m_session.sender(), {}, {}, {}, m_subject, m_noteText};
    QStringList envelope;
    for (const Recipient& recipient : std::as_const(m_recipients)) {
        // One bad address stops the send before anything is built or sent, and the buffer stays as
        // it was.
        if (!isPlainAddress(recipient.address)) {
            reportMailFailure(
                QStringLiteral("send"),
                QStringLiteral("'%1' is not a single plain address").arg(recipient.address));
            return MailError::InvalidRecipients;
        }
        // Type 1 goes to To, 2 to Cc, and anything else to Bcc; setRecipType only lets 1 to 3 in.
        // The envelope collects every address, of every type, for the transport.
        QStringList& list = recipient.type == PrimaryRecipient ? message.to
                            : recipient.type == 2              ? message.cc
                                                               : message.bcc;
        list.append(recipient.address);
        envelope.append(recipient.address);
    }
    const QByteArray bytes = buildMessage(message, QDateTime::currentDateTime());
    // The lambda captures the envelope and the bytes by reference, so each run of the exchange
    // inside deliver sends the same bytes, built once with one date.
    const qint32 number = m_session.deliver([&](Transport& transport, Deadline end) {
        return transport.send(message.from, envelope, bytes, end);
    });
    // On failure the recipients, subject and text stay, so a caller can fix something and send
    // again.
    if (number == MailError::Success) {
        m_recipients.clear();
        m_recipIndex = 0;
        m_subject.clear();
        m_noteText.clear();
    }
    return number;
}
