#pragma once

#include "mail/mail_messages.h"
#include "note/note_fields.h"

// What sending a note needs from the window.
class NoteForm {
  public:
    virtual ~NoteForm() = default;
    // The fields as shown at this moment, the clock's text included.
    virtual NoteFields readFields() const = 0;
    // The recipient list's entry at its current index.
    virtual QString selectedRecipient() const = 0;
    // The modal warning box for a mail error number: its fixed text and what the clerk can do.
    virtual void showWarning(qint32 number) = 0;
    // The New command: clears the fields for the next note.
    virtual void runNew() = 0;
};

// Sends the note on `form` through `messages`. Every step runs even after an earlier one failed
// and the number of the last failure is kept; then either the warning box shows its text and
// the fields stay as they were, or the form is cleared. Returns that number (0 when sent).
qint32 sendNote(NoteForm& form, MailMessages& messages);
