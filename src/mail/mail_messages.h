#pragma once

#include <QString>

// The messages operations a note's send needs, named after the mail controls' properties.
// Every operation returns 0 or a MailError number and may be called after an earlier one failed,
// so a caller can run a whole sequence and judge it once at the end. Tests put a scripted service
// behind this interface; MailMessagesService is the real one.
class MailMessages {
  public:
    virtual ~MailMessages() = default;

    // -1 selects the compose buffer. Can yield NoSession, InvalidSession.
    virtual qint32 setMsgIndex(qint32 index) = 0;
    // Recipients now in the compose buffer.
    // Can yield NoSession, InvalidSession, NotInComposeBuffer.
    virtual qint32 RecipCount(qint32& count) = 0;
    // 14 deletes the current recipient, 3 sends the compose buffer without a dialog.
    // Both can yield NoSession, InvalidSession, NotInComposeBuffer. 14 also AmbiguousRecipient
    // (no recipient to delete). 3 also NoRecipients, InvalidRecipients, and what the transport
    // reports: LoginFailure, NetworkFailure, AccessDenied, UnknownRecipient, TooManyRecipients,
    // TextTooLarge, DiskFull, InsufficientMemory, Failure. Other actions yield NotSupported.
    virtual qint32 setAction(qint16 action) = 0;
    // Makes recipient `index` current; the index one past the last creates a new recipient.
    // Can yield NoSession, InvalidSession, NotInComposeBuffer, AmbiguousRecipient.
    virtual qint32 setRecipIndex(qint32 index) = 0;
    // 1 To, 2 Cc, 3 Bcc. Can yield NoSession, InvalidSession, NotInComposeBuffer, BadRecipType,
    // AmbiguousRecipient (no current recipient).
    virtual qint32 setRecipType(qint16 type) = 0;
    // The current recipient's address, checked when sending.
    // Can yield NoSession, InvalidSession, NotInComposeBuffer, AmbiguousRecipient.
    virtual qint32 setRecipDisplayName(const QString& address) = 0;
    // Can yield NoSession, InvalidSession, NotInComposeBuffer.
    virtual qint32 setMsgSubject(const QString& subject) = 0;
    // Can yield NoSession, InvalidSession, NotInComposeBuffer.
    virtual qint32 setMsgNoteText(const QString& text) = 0;

    static constexpr qint32 ComposeBuffer = -1;
    static constexpr qint16 DeleteRecipient = 14;
    static constexpr qint16 Send = 3;
    static constexpr qint16 PrimaryRecipient = 1;
};
