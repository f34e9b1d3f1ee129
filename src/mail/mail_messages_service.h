#pragma once

#include "mail/mail_messages.h"

#include <QList>

class MailSession;

// The real messages service: a compose buffer with recipients, subject and text, sent through
// the session it is bound to by SessionID. Error numbers are those documented on MailMessages.
class MailMessagesService : public MailMessages {
  public:
    explicit MailMessagesService(MailSession& session) : m_session(session) {}

    // Binds to the session with this identifier; checked on every later operation, which yields
    // NoSession for 0 and InvalidSession for an identifier that is not the live session's.
    qint32 setSessionID(qint32 id);

    qint32 setMsgIndex(qint32 index) override;
    qint32 RecipCount(qint32& count) override;
    qint32 setAction(qint16 action) override;
    qint32 setRecipIndex(qint32 index) override;
    qint32 setRecipType(qint16 type) override;
    qint32 setRecipDisplayName(const QString& address) override;
    qint32 setMsgSubject(const QString& subject) override;
    qint32 setMsgNoteText(const QString& text) override;

  private:
    struct Recipient {
        qint16 type = PrimaryRecipient;
        QString address;
    };

    qint32 checkSession() const;
    qint32 checkCompose() const;
    qint32 checkRecipient() const;
    qint32 deleteRecipient();
    qint32 send();

    MailSession& m_session;
    qint32 m_sessionId = 0;
    qint32 m_msgIndex = ComposeBuffer;
    QList<Recipient> m_recipients;
    qint32 m_recipIndex = 0;
    QString m_subject;
    QString m_noteText;
};
