#include "note/send_command.h"

#include "note/compose.h"

namespace {

// Keeps the number of the most recent failure of a sequence in which every step runs.
class PendingError {
  public:
    // Returns true when the step succeeded.
    bool operator<<(qint32 number) {
        if (number != 0)
            m_number = number;
        return number == 0;
    }
    qint32 number() const { return m_number; }

  private:
    qint32 m_number = 0;
};

} // namespace

qint32 sendNote(NoteForm& form, MailMessages& messages) {
    PendingError pending;
    pending << messages.setMsgIndex(MailMessages::ComposeBuffer);

    // Empty the compose buffer of what an earlier failed send left. The loop also ends when a
    // delete fails, since the count would then never drop.
    qint32 count = 0;
    while ((pending << messages.RecipCount(count)) && count > 0) {
        if (!(pending << messages.setAction(MailMessages::DeleteRecipient)))
            break;
    }

    pending << messages.setRecipIndex(0);
    pending << messages.setRecipType(MailMessages::PrimaryRecipient);
    pending << messages.setRecipDisplayName(form.selectedRecipient());
    const NoteFields fields = form.readFields();
    pending << messages.setMsgSubject(composeSubject(fields));
    pending << messages.setMsgNoteText(composeBody(fields));
    pending << messages.setAction(MailMessages::Send);

    if (pending.number() != 0)
        form.showWarning(pending.number());
    else
        form.runNew();
    return pending.number();
}
