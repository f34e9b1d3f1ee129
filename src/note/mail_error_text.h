#pragma once

#include "mail/mail_error.h"

#include <QString>

// The Japanese sentence the warning box shows for a mail error number. Numbers without an entry
// of their own get a general "undefined error" sentence. Callers narrow their 32-bit error
// numbers to 16 bits first (warningText does).
QString MailErrorText(qint16 number);

// The warning box's text for a 32-bit mail error number: MailErrorText of it narrowed to 16 bits.
// A number that does not fit in 16 bits still gets the general sentence, so no failure goes
// unreported.
QString warningText(qint32 number);

// The warning box's second line: what the clerk can do about a failure of this kind, in plain
// Japanese. The fixed sentences name no cause and no next step; this line does, by kind of fault
// (the server cannot be reached, the login was refused or the settings cannot be used, a recipient
// was refused, the note is too large, the sender is not allowed, ...). Every number gets a line;
// a cause the number cannot tell (the office's proxy refusing its login) gets its own.
QString warningAdvice(qint32 number, FailureCause cause = FailureCause::Other);
