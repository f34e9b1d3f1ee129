#pragma once

#include <QString>

// True for exactly one bare address local@domain: printable ASCII, no space, no angle brackets,
// no second address, at most 254 characters with a local part of at most 64. Anything else must not
// reach a header or the SMTP envelope.
bool isPlainAddress(const QString& address);
