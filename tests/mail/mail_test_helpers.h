#pragma once

#include "mail/mail_messages_service.h"
#include "mail/mail_session.h"

// A session and a messages service bound to it, as the window holds them.
struct MailControls {
    MailSession session;
    MailMessagesService messages{session};

    // Signs on and hands the session's identifier to the messages service.
    qint32 signOn() {
        const qint32 number = session.setAction(MailSession::SignOn);
        messages.setSessionID(session.SessionID());
        return number;
    }
};

// Runs the send sequence the window uses for one recipient, stopping at the first failure so a
// test sees which step failed.
inline qint32 composeAndSend(MailMessagesService& messages, const QString& to,
                             const QString& subject, const QString& text) {
    for (qint32 number :
         {messages.setMsgIndex(MailMessages::ComposeBuffer), messages.setRecipIndex(0),
          messages.setRecipType(MailMessages::PrimaryRecipient), messages.setRecipDisplayName(to),
          messages.setMsgSubject(subject), messages.setMsgNoteText(text)}) {
        if (number != 0)
            return number;
    }
    return messages.setAction(MailMessages::Send);
}
