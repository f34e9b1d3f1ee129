#pragma once

#include "mail/roads/transport.h"
#include "mail/signon/prompts.h"

class QWidget;

// Asks for the mail server's password in a modal dialog over `parent`, with the reason it asks
// again and the choice to keep the password in the desktop keyring; nothing when cancelled.
// The password is handed to the caller only and never stored here.
std::optional<PasswordAnswer> askPassword(QWidget* parent, const PasswordRequest& request);
