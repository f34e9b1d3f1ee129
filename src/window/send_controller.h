#pragma once

#include "mail/mail_error.h"
#include "mail/mail_messages.h"
#include "note/send_command.h"

#include <QElapsedTimer>
#include <optional>

// The mail controls as the window drives them: sign-on and sign-off of the session, and the
// messages service bound to it.
class MailControl {
  public:
    virtual ~MailControl() = default;
    // Signs on (no mail is fetched) and binds the messages service to the new session; the
    // error number. Can yield what MailSession's sign-on yields.
    virtual qint32 signOn() = 0;
    virtual void signOff() = 0;
    virtual bool signedOn() const = 0;
    // Whether the keyring no longer holds the session's secret as it is (see MailSession).
    virtual bool keyringChanged() = 0;
    // Why the last sign-on or send failed, where the number alone would advise wrong.
    virtual FailureCause lastFailureCause() const = 0;
    virtual MailMessages& messages() = 0;
};

// What the send logic needs of the window.
class SendView {
  public:
    virtual ~SendView() = default;
    // The note as the window shows it now, the clock's text included, and its recipient.
    virtual NoteFields shownFields() const = 0;
    virtual QString shownRecipient() const = 0;
    // While a note waits or is sent, the window acts on no input and shows itself busy.
    virtual void freezeInput() = 0;
    virtual void thawInput() = 0;
    virtual void setBusy(bool busy) = 0;
    // The modal warning box; returns once it is closed.
    virtual void showWarning(qint32 number, FailureCause cause) = 0;
    // The New command: the fields cleared for the next note.
    virtual void clearNote() = 0;
    // Says that a note went, without taking the focus or asking for a click.
    virtual void confirmSent() = 0;
    // The configuration files changed: the recipient list is filled again.
    virtual void reloadRecipients() = 0;
    // Closes the window, as asked while the mail system was busy.
    virtual void closeWindow() = 0;
    // The desktop's double-click interval: a second press within it is not a second note.
    virtual int doubleClickMs() const = 0;
};

// The window's send and sign-on, apart from its widgets. What the user or the desktop asks for
// while the mail system is busy (a send, New, a close, changed settings or keyring) is kept and
// run once it is idle again, in this order: the settings, the keyring, the note, the close. A
// note takes the fields and the clock's text at the press; during its send the window takes no
// input; a failed send keeps the window, its fields and a close request undone.
class SendController : private NoteForm {
  public:
    SendController(SendView& view, MailControl& mail);

    // Signs on, as at start-up; the warning box when that fails. Returns the error number.
    qint32 signOn();
    // Runs what was asked for while the mail system was busy, once it is idle.
    void settle();
    // Index 0: the send (signing on first when there is no session); 1: New. During the sign-on
    // New runs at once and a send waits for its end; during a send both are dropped, as is the
    // second click of a double click on 送信.
    void command(int index);
    // The configuration files or the keyring changed; acted on once idle.
    void configurationChanged();
    void keyringChanged();
    // A close asked for: true when the window may close now; otherwise it closes once the
    // pending note has gone, or stays when it failed.
    bool closeRequested();
    // Signs off, as the window goes.
    void unload();

    // True while a send or the sign-on is under way, or a note waits for it.
    bool isBusy() const { return m_activity != Activity::Idle || m_pending.note.has_value(); }

  private:
    enum class Activity { Idle, SigningOn, Sending };
    class Scope;

    struct Pending {
        bool close = false;
        bool reload = false;
        bool keyring = false;
        std::optional<NoteFields> note;
        QString recipient;
    };

    void sendPending();

    NoteFields readFields() const override;
    QString selectedRecipient() const override;
    void showWarning(qint32 number) override;
    void runNew() override;

    SendView& m_view;
    MailControl& m_mail;
    Activity m_activity = Activity::Idle;
    Pending m_pending;
    bool m_frozen = false;
    std::optional<qint32> m_warning; // shown once the send has ended
    QElapsedTimer m_sendEnded;
};
