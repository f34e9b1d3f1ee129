#include "window/send_controller.h"

#include <utility>

// While the mail system works: busy, and whatever is asked meanwhile waits.
class SendController::Scope {
  public:
    Scope(SendController& controller, Activity activity) : m_controller(controller) {
        m_controller.m_activity = activity;
        m_controller.m_view.setBusy(true);
    }
    ~Scope() {
        m_controller.m_view.setBusy(false);
        m_controller.m_activity = Activity::Idle;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    SendController& m_controller;
};

SendController::SendController(SendView& view, MailControl& mail) : m_view(view), m_mail(mail) {}

qint32 SendController::signOn() {
    qint32 number = 0;
    {
        Scope signingOn(*this, Activity::SigningOn);
        number = m_mail.signOn();
    }
    if (number != 0) {
        // The note waiting for this sign-on stays on the window, with the sign-on's box only.
        m_pending.note.reset();
        if (std::exchange(m_frozen, false))
            m_view.thawInput();
        showWarning(number);
    }
    return number;
}

void SendController::settle() {
    if (m_activity != Activity::Idle)
        return;
    if (std::exchange(m_pending.reload, false)) {
        m_view.reloadRecipients();
        // The next send signs on with what the files say now.
        if (m_mail.signedOn())
            m_mail.signOff();
    }
    if (std::exchange(m_pending.keyring, false) && m_mail.signedOn()) {
        bool changed = false;
        {
            // The keyring may take a moment; a send pressed meanwhile waits, as for a sign-on.
            Scope reading(*this, Activity::SigningOn);
            changed = m_mail.keyringChanged();
        }
        if (changed)
            m_mail.signOff();
    }
    if (m_pending.note) {
        sendPending();
        return;
    }
    if (std::exchange(m_pending.close, false))
        m_view.closeWindow();
}

void SendController::command(int index) {
    if (m_activity == Activity::Sending || m_pending.note)
        return;
    if (index == 1) {
        m_view.clearNote();
        return;
    }
    // The second click of a double click must not send the freshly cleared form as a new note.
    if (index != 0 || (m_sendEnded.isValid() && m_sendEnded.elapsed() < m_view.doubleClickMs()))
        return;
    m_pending.recipient = m_view.shownRecipient();
    m_pending.note = m_view.shownFields();
    m_frozen = true;
    m_view.freezeInput();
    m_view.setBusy(true);
    settle();
}

void SendController::sendPending() {
    qint32 number = 0;
    // No session (the sign-on failed, was cancelled, or the settings changed): sign on first,
    // as at start-up.
    if (!m_mail.signedOn()) {
        Scope signingOn(*this, Activity::SigningOn);
        number = m_mail.signOn();
    }
    if (number != 0) {
        m_warning = number;
    } else {
        Scope sending(*this, Activity::Sending);
        number = sendNote(*this, m_mail.messages());
    }
    m_pending.note.reset();
    if (std::exchange(m_frozen, false))
        m_view.thawInput();
    m_view.setBusy(false);
    m_sendEnded.start();
    if (number != 0) {
        // The note was not sent: the window stays with every field, whoever asked it to close.
        m_pending.close = false;
        if (m_warning)
            showWarning(*std::exchange(m_warning, std::nullopt));
    }
    settle();
}

void SendController::configurationChanged() {
    m_pending.reload = true;
    settle();
}

void SendController::keyringChanged() {
    m_pending.keyring = true;
    settle();
}

bool SendController::closeRequested() {
    if (!isBusy())
        return true;
    m_pending.close = true;
    return false;
}

void SendController::unload() {
    // Nothing is left to report to once the window goes: a failed sign-off changes nothing.
    m_mail.signOff();
}

NoteFields SendController::readFields() const {
    return m_pending.note ? *m_pending.note : m_view.shownFields();
}

QString SendController::selectedRecipient() const {
    return m_pending.note ? m_pending.recipient : m_view.shownRecipient();
}

void SendController::showWarning(qint32 number) {
    // During a send the box waits until the send has ended, so it never sits under a busy cursor
    // with the window still locked.
    if (m_activity == Activity::Sending) {
        m_warning = number;
        return;
    }
    m_view.showWarning(number, m_mail.lastFailureCause());
}

void SendController::runNew() {
    // Only a note that went clears the form: without a word, a sent note and Esc sound alike.
    m_view.confirmSent();
    m_view.clearNote();
}
