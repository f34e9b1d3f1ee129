#pragma once

#include <QString>

// The Japanese sentence the warning box shows for a mail error number. Numbers without an entry
// of their own get a general "undefined error" sentence. Callers narrow their 32-bit error
// numbers to 16 bits first (warningText does).
QString MailErrorText(qint16 number);

// The warning box's text for a 32-bit mail error number: MailErrorText of it narrowed to 16 bits.
// A number that does not fit in 16 bits still gets the general sentence, so no failure goes
// unreported.
QString warningText(qint32 number);
