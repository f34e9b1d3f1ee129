#pragma once

#include <QString>

// The Japanese sentence the warning box shows for a mail error number. Numbers without an entry
// of their own get a general "undefined error" sentence. Callers narrow their 32-bit error
// numbers to 16 bits first.
QString MailErrorText(qint16 number);
